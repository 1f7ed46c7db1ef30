#ifndef QUORVANE_SEAL_RSA_KEYS_H_
#define QUORVANE_SEAL_RSA_KEYS_H_

// Key reading and digests shared by the parts of sealkit (signatures,
// encryption, certificates). Internal to the library. Thread-safe.

#include <openssl/evp.h>
#include <stdio.h>

#include <string>

namespace Quorvane {
namespace seal {

// Reads a PEM RSA key from the stream and puts the stream back where it was.
// Returns 0 with *key set (the caller frees it with EVP_PKEY_free), 0 with
// *key NULL when no usable key was read, or QUORVANE_ERR_READ when the
// position cannot be read or restored.
int readPrivateKey(FILE* stream, EVP_PKEY** key);
int readPublicKey(FILE* stream, EVP_PKEY** key);

// readPrivateKey for the stream of the key file at path, decoded once per
// process: while the file is the one decoded last for that path (device,
// inode, size, modification and change times of the open stream), a new
// reference to the decoded key is handed out without reading. A file that
// gives no key is read again every time.
int readPrivateKeyFile(const char* path, FILE* stream, EVP_PKEY** key);

// The digest algorithm of a hash type code, or NULL for an unknown code.
const EVP_MD* digestOf(int type);

// Digest of data by type code: 0, or QUORVANE_ERR_INVALID_ARG for an unknown
// code.
int makeDigest(int type, const unsigned char* data, size_t size, std::string* digest);

}  // namespace seal
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_RSA_KEYS_H_
