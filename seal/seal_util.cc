#include "seal/seal_util.h"

#include <stdlib.h>

#include "seal/base64.h"
#include "seal/handles.h"

namespace Quorvane {
namespace seal {

int valueBytes(QuorvaneXMLElm elm, std::string* bytes) {
  String value;
  int rc = QuorvaneXMLElmGetValueMB(elm, "string", &value.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  ByteArray utf8;
  if ((rc = QuorvaneByteArrayCreate(&utf8.a)) != QUORVANE_SUCCESS) return rc;
  if ((rc = QuorvaneStringGetCharEncodingString(value.s, "UTF-8", utf8.a)) != QUORVANE_SUCCESS) {
    return rc;
  }
  const unsigned char* data = nullptr;
  size_t size = 0;
  QuorvaneByteArrayGetBeginSizeConst(utf8.a, &data, &size);
  bytes->assign(reinterpret_cast<const char*>(data), size);
  return QUORVANE_SUCCESS;
}

int namespaceIs(QuorvaneXMLNamespace ns, const char* uri, bool* equal) {
  *equal = false;
  if (ns == nullptr) return QUORVANE_SUCCESS;
  String s;
  int rc = QuorvaneXMLNamespaceGetURI(ns, &s.s);
  if (rc != QUORVANE_SUCCESS) return rc;
  int diff = 1;
  rc = QuorvaneStringCompareMB(s.s, uri, &diff);
  *equal = rc == QUORVANE_SUCCESS && diff == 0;
  return rc;
}

int base64Of(const std::string& bytes, std::string* text) {
  char* out = nullptr;
  int rc = QuorvaneSecBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), &out);
  if (rc == QUORVANE_SUCCESS) *text = out;
  free(out);
  return rc;
}

}  // namespace seal
}  // namespace Quorvane
