#ifndef QUORVANE_BASEKIT_INTERNAL_RECORDS_H_
#define QUORVANE_BASEKIT_INTERNAL_RECORDS_H_

// Shared pieces of basekit's implementation; not part of its interface.

#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

#include "basekit/basekit.h"

struct QuorvaneByteArrayRec {
  // Always one byte longer than the array's size: the trailing NUL.
  std::vector<unsigned char> data{0};
  size_t size() const { return data.size() - 1; }
};

struct QuorvaneStringRec {
  std::string text;  // UTF-8
};

struct QuorvaneStringHashRec {
  std::map<std::string, void*> values;
};

struct QuorvaneStreamRec {
  FILE* in = nullptr;
  FILE* out = nullptr;
};

struct QuorvaneEnvelopeRec {
  xmlDocPtr doc = nullptr;
};

namespace Quorvane {
namespace internal {

// Replaces the array's bytes; QUORVANE_ERR_NO_MEMORY on allocation failure.
int setBytes(QuorvaneByteArrayRec* array, const void* data, size_t size);

// Converts bytes between two iconv charsets. Empty or NULL names are refused.
int convertCharset(const char* from, const unsigned char* in, size_t size, const char* to,
                   std::string* out);

// True for the names of UTF-8 that need no conversion.
bool isUtf8Name(const char* charset);

// A new string object holding text (NULL: empty).
int newString(const char* text, QuorvaneString* out);

inline xmlNodePtr node(QuorvaneNodeRec* n) { return reinterpret_cast<xmlNodePtr>(n); }
inline QuorvaneNodeRec* handle(xmlNodePtr n) { return reinterpret_cast<QuorvaneNodeRec*>(n); }

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_BASEKIT_INTERNAL_RECORDS_H_
