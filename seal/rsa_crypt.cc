#include "seal/rsa_crypt.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "seal/rsa_keys.h"
#include "seal/sealkit.h"

namespace Quorvane {
namespace seal {

int rsaSign(EVP_PKEY* key, int type, const std::string& digest, std::string* signature) {
  int rc = QUORVANE_SEC_ERR_SIGN;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t size = 0;
  if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, digestOf(type)) == 1 &&
      EVP_PKEY_sign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(digest.data()),
                    digest.size()) == 1) {
    signature->resize(size);
    if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(&(*signature)[0]), &size,
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1) {
      signature->resize(size);
      rc = QUORVANE_SUCCESS;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return rc;
}

bool rsaVerify(EVP_PKEY* key, int type, const std::string& digest, const unsigned char* signature,
               size_t size) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bool ok =
      ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, digestOf(type)) == 1 &&
      EVP_PKEY_verify(ctx, signature, size, reinterpret_cast<const unsigned char*>(digest.data()),
                      digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

size_t rsaSize(EVP_PKEY* key) {
  if (key == nullptr) return 0;
  int size = EVP_PKEY_get_size(key);
  return size > 0 ? static_cast<size_t>(size) : 0;
}

bool rsaPublicEncrypt(EVP_PKEY* key, const unsigned char* data, size_t size, std::string* block) {
  const size_t expected = rsaSize(key);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t out_size = 0;
  bool ok = ctx != nullptr && expected > 0 && EVP_PKEY_encrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &out_size, data, size) == 1 && out_size >= expected;
  if (ok) {
    const size_t at = block->size();
    block->resize(at + out_size);
    ok = EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(&(*block)[at]), &out_size, data,
                          size) == 1 &&
         out_size == expected;
    block->resize(ok ? at + out_size : at);
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

bool rsaPrivateDecrypt(EVP_PKEY* key, const unsigned char* block, size_t size, std::string* plain) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t out_size = 0;
  bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_decrypt(ctx, nullptr, &out_size, block, size) == 1;
  if (ok) {
    const size_t at = plain->size();
    plain->resize(at + out_size);
    ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(&(*plain)[at]), &out_size, block,
                          size) == 1;
    plain->resize(ok ? at + out_size : at);
  }
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

}  // namespace seal
}  // namespace Quorvane
