#ifndef QUORVANE_SEAL_SEAL_UTIL_H_
#define QUORVANE_SEAL_SEAL_UTIL_H_

// Small helpers over basekit and the base64 coder shared by the parts of
// sealkit. Internal to the library. Thread-safe: no state.

#include <string>

#include "basekit/basekit.h"

namespace Quorvane {
namespace seal {

// *equal true when `ns` is not NULL and its URI is `uri`. A basekit failure
// is returned (then *equal is false).
int namespaceIs(QuorvaneXMLNamespace ns, const char* uri, bool* equal);

// The element's value as UTF-8 bytes; a basekit failure is returned.
int valueBytes(QuorvaneXMLElm elm, std::string* bytes);

// Base64 text (one line) of bytes; the encoder's result code.
int base64Of(const std::string& bytes, std::string* text);

}  // namespace seal
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_SEAL_UTIL_H_
