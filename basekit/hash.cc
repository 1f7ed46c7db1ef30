/*
 * Maps string text to pointers owned by the caller. Keys are copied, so a key object may be
 * released after use, while values are stored as bare pointers and not freed here. To free them,
 * run QuorvaneStringHashApplyToValues before releasing the hash.
 */
#include <new>

#include "basekit/internal/records.h"

extern "C" {

int QuorvaneStringHashCreate(QuorvaneStringHash* hash) {
  if (hash == nullptr) return QUORVANE_ERR_INVALID_ARG;
  QuorvaneStringHashRec* h = new (std::nothrow) QuorvaneStringHashRec;
  if (h == nullptr) return QUORVANE_ERR_NO_MEMORY;
  *hash = h;
  return QUORVANE_SUCCESS;
}

int QuorvaneStringHashSetValue(QuorvaneStringHash hash, QuorvaneString key, void* value) {
  if (hash == nullptr || key == nullptr) return QUORVANE_ERR_INVALID_ARG;
  try {
    // An existing key gets the new pointer; the old one is dropped without being freed.
    hash->values[key->text] = value;
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneStringHashGetValue(QuorvaneStringHash hash, QuorvaneString key, void** value) {
  if (hash == nullptr || key == nullptr || value == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // find adds no entry for an unknown key, and the separate result code tells a missing key from a
  // stored null.
  auto it = hash->values.find(key->text);
  if (it == hash->values.end()) return QUORVANE_ERR_NOT_FOUND;
  *value = it->second;
  return QUORVANE_SUCCESS;
}

int QuorvaneStringHashRemove(QuorvaneStringHash hash, QuorvaneString key) {
  if (hash == nullptr || key == nullptr) return QUORVANE_ERR_INVALID_ARG;
  return hash->values.erase(key->text) == 1 ? QUORVANE_SUCCESS : QUORVANE_ERR_NOT_FOUND;
}

int QuorvaneStringHashApplyToValues(QuorvaneStringHash hash, QuorvaneStringHashValueFunc fn,
                                    void* user) {
  if (hash == nullptr || fn == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // Values are visited in key order. fn must not remove entries, since that could invalidate the
  // loop's iterator.
  for (auto& entry : hash->values) fn(entry.second, user);
  return QUORVANE_SUCCESS;
}

int QuorvaneStringHashRelease(QuorvaneStringHash hash) {
  delete hash;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
