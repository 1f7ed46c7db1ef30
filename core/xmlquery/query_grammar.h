#ifndef QUORVANE_CORE_XMLQUERY_QUERY_GRAMMAR_H_
#define QUORVANE_CORE_XMLQUERY_QUERY_GRAMMAR_H_

#include <string>
#include <vector>

#include "core/xmlquery/xml_query_token.h"

namespace Quorvane {
namespace query_grammar {

// The compile half of the query path language, shared by XmlQuery and
// XmlQuery2 (which differ only in quoting and in their class name). The
// callers keep the order of compiling: a step's rest before its tokens, so
// that the deepest malformed step is the one reported. Stateless and
// thread-safe.

struct Dialect {
  const char* class_name;  // "XmlQuery" or "XmlQuery2", for log lines
  bool quotes;             // "'" protects "/" and one quote is stripped
};

// The tokens of one step.
struct Step {
  XmlQueryToken name_token;
  bool target = false;
  bool multi = false;
  std::vector<XmlQueryToken> attr_tokens;
};

// Splits and compiles every step of query, in order, into *steps. False
// after the one error line that a chain compiled rest-first would write:
// a split error anywhere before any step error, and of the step errors the
// last step's. Iterative: a path of any number of steps is safe.
bool compileSteps(const Dialect& dialect, const std::string& query, std::vector<Step>* steps);

// Compiles one step text into *out. False after the one error line when the
// step, its name token or one of its conditions is malformed.
bool parseStep(const Dialect& dialect, const std::string& step, Step* out);

// Writes "*** E ***:<class>::<class>: <what>[<text>]"; used by the above.
void logCompileError(const Dialect& dialect, const std::string& what, const std::string& text);

}  // namespace query_grammar
}  // namespace Quorvane

#endif  // QUORVANE_CORE_XMLQUERY_QUERY_GRAMMAR_H_
