// Certificates, keys and base64: a certificate as the seal library loads
// it, a PEM private or public key file as it reads one, and base64 text.

#include <openssl/evp.h>
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "seal/base64.h"
#include "seal/rsa_keys.h"
#include "seal/sealkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzzText(data, size);
  int length = 0;
  unsigned char* bytes = nullptr;
  if (QuorvaneSecBase64Decode(text.c_str(), &length, &bytes) == 0) std::free(bytes);
  QuorvaneSecCert* certificate = nullptr;
  if (QuorvaneSecCertLoadFromMem(static_cast<int>(size), data, &certificate) == 0) {
    char* name = nullptr;  // points into the certificate
    if (QuorvaneSecCertGetOwnerName(certificate, &name) == 0 && std::strlen(name) > 65535) {
      __builtin_trap();
    }
  }
  QuorvaneSecCertFree(certificate);
  for (bool is_private : {true, false}) {
    FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (stream == nullptr) continue;
    EVP_PKEY* key = nullptr;
    if (is_private) {
      Quorvane::seal::readPrivateKey(stream, &key);
    } else {
      Quorvane::seal::readPublicKey(stream, &key);
    }
    EVP_PKEY_free(key);
    fclose(stream);
  }
  return 0;
}
