#ifndef QUORVANE_SEAL_HANDLES_H_
#define QUORVANE_SEAL_HANDLES_H_

// Owners of what basekit, OpenSSL and malloc hand out inside sealkit, so that
// every return path releases it. Internal to the library; each owner is used
// by one thread.

#include <openssl/evp.h>
#include <stdlib.h>

#include "basekit/basekit.h"

namespace Quorvane {
namespace seal {

struct ByteArray {
  QuorvaneByteArray a = nullptr;
  ByteArray() = default;
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  ~ByteArray() { QuorvaneByteArrayRelease(a); }
};

struct String {
  QuorvaneString s = nullptr;
  String() = default;
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String() { QuorvaneStringRelease(s); }
};

struct Key {
  EVP_PKEY* k = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { EVP_PKEY_free(k); }
};

struct Malloced {
  void* p = nullptr;
  Malloced() = default;
  Malloced(const Malloced&) = delete;
  Malloced& operator=(const Malloced&) = delete;
  ~Malloced() { free(p); }
};

}  // namespace seal
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_HANDLES_H_
