#ifndef QUORVANE_SEAL_HANDLES_H_
#define QUORVANE_SEAL_HANDLES_H_

// Owners of what basekit, OpenSSL and malloc hand out inside sealkit, so that
// every return path releases it. Internal to the library; each owner is used
// by one thread.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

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

// A stdio stream into memory, so that a file's whole content can be made
// by the stream forms before it replaces the file. The buffer is wiped when
// released: it may hold a private key.
class MemoryStream {
 public:
  MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    if (f_ != nullptr) fclose(f_);
    if (buffer_ != nullptr) OPENSSL_cleanse(buffer_, size_);
    free(buffer_);
  }

  bool open() { return (f_ = open_memstream(&buffer_, &size_)) != nullptr; }
  FILE* file() const { return f_; }
  // Closes the stream and copies out what was written; false when that
  // failed.
  bool take(std::string* text) {
    const bool ok = f_ != nullptr && fclose(f_) == 0;
    f_ = nullptr;
    if (ok) text->assign(buffer_, size_);
    return ok;
  }

 private:
  FILE* f_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

}  // namespace seal
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_HANDLES_H_
