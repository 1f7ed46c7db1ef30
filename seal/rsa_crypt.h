#ifndef QUORVANE_SEAL_RSA_CRYPT_H_
#define QUORVANE_SEAL_RSA_CRYPT_H_

// RSA PKCS#1 v1.5 operations shared by the parts of sealkit: signing a
// computed digest (the bytes RSA_sign gives, DigestInfo included), checking
// such a signature, and encrypting / decrypting one block. Internal to the
// library. Thread-safe: no state.

#include <openssl/evp.h>
#include <stddef.h>

#include <string>

namespace Quorvane {
namespace seal {

// Signs `digest` (made by hash type `type`): 0 or QUORVANE_SEC_ERR_SIGN.
int rsaSign(EVP_PKEY* key, int type, const std::string& digest, std::string* signature);

// Whether `signature` is key's signature of `digest` made by hash `type`.
bool rsaVerify(EVP_PKEY* key, int type, const std::string& digest, const unsigned char* signature,
               size_t size);

// The key's modulus size in bytes (RSA_size), 0 for no key.
size_t rsaSize(EVP_PKEY* key);

// Encrypts one chunk with the public key into *block (appended). False when
// it does not encrypt into exactly rsaSize(key) bytes.
bool rsaPublicEncrypt(EVP_PKEY* key, const unsigned char* data, size_t size, std::string* block);

// Decrypts one rsaSize(key)-byte block with the private key, appending the
// plain bytes. False when the block does not decrypt.
bool rsaPrivateDecrypt(EVP_PKEY* key, const unsigned char* block, size_t size, std::string* plain);

}  // namespace seal
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_RSA_CRYPT_H_
