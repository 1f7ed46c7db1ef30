#ifndef QUORVANE_BASEKIT_CHARSET_PARAMETER_H_
#define QUORVANE_BASEKIT_CHARSET_PARAMETER_H_

// The one reader of the charset parameter of a Content-Type text, shared by
// the server's charset detection (envkit) and the service handler library
// (handlerkit), so that a request and a service's answer are read alike.
// Not part of basekit's flat C interface: a text helper of the libraries
// built on it.
//
// Thread-safety: a pure function; any thread may call it.

#include <cstddef>
#include <string>

namespace Quorvane {

// Looks for "charset=" (in any case, as HTTP parameter names are) in
// text[from, end) and reads its value: quoted ("x" or 'x') up to the same
// quote, else bare up to white space, ";", ",", or a quote; never past end.
// True when there is a "charset=", *name then holding its value ("" when
// nothing follows the "="); false, *name untouched, otherwise.
bool readCharsetParameter(const std::string& text, size_t from, size_t end, std::string* name);

// The same over the whole text.
inline bool readCharsetParameter(const std::string& text, std::string* name) {
  return readCharsetParameter(text, 0, text.size(), name);
}

}  // namespace Quorvane

#endif  // QUORVANE_BASEKIT_CHARSET_PARAMETER_H_
