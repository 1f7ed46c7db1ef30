#ifndef QUORVANE_PROCSHARED_CATALOG_SSML_INFO_FUNC_H_
#define QUORVANE_PROCSHARED_CATALOG_SSML_INFO_FUNC_H_

#include <cstdint>
#include <string>

#include "procshared/catalog/ssml_info.h"

namespace Quorvane {

// Service lookups over the catalog (catalogKeeper, through SSMLAttrHandler).
// Safe on any number of threads at once.
namespace SSMLInfoFunc {

// What a lookup came to: "the catalog has no such operation" is told apart
// from "the catalog could not be asked", which is the server's failure.
enum class Lookup { kFound, kNotFound, kUnreachable };

// Needs operationName and nsUri (empty: none). kFound when the operation
// was found; every other field is then read from its connection. The
// failed lookups of the Socket fields of a StdIO connection, and of the
// program of a Socket one, are not logged: those fields are not the
// method's. The process keeps each (namespace, operation) result with the
// lines its lookup wrote, and answers it again with the same lines, while
// the catalog's generation stays the same; kUnreachable, or a result with
// a field query the keeper could not be asked, is not kept.
Lookup lookUpSSMLInfo(SSMLInfo& info);
// lookUpSSMLInfo(info) == Lookup::kFound.
bool getSSMLInfo(SSMLInfo& info);
// Whether the connection found is one callHub can call (StdIO or Socket):
// false when the operation's type names no connection, or the connection
// names no such method.
bool hasCallableConnection(const SSMLInfo& info);
// Finds the operation and sets operationType.
Lookup lookUpOperationNameAndType(SSMLInfo& info);
bool getOperationNameAndType(SSMLInfo& info);

// Each reads one field from the connection named by operationType.
void querySyncTTL(SSMLInfo& info);
void queryAsyncTTL(SSMLInfo& info);
void queryConnectionMethod(SSMLInfo& info);

// A TTL or port text as a number: decimal digits after leading blanks;
// a sign, any other text or a value beyond 32 bits gives 0.
uint32_t parseNumber(const std::string& text);

}  // namespace SSMLInfoFunc
}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CATALOG_SSML_INFO_FUNC_H_
