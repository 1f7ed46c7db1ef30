/*
 * Keeps a byte buffer with one extra zero byte after its content, so the data can be read as a C
 * string while the reported size leaves that byte out. Replacing and appending build a new vector
 * and swap it in, while clearing and resizing edit the current one. A pointer handed out for the
 * content can be relied on only until the array is next changed or released.
 */
#include <cstring>
#include <new>
#include <stdexcept>

#include "basekit/internal/records.h"

namespace Quorvane {
namespace internal {

int setBytes(QuorvaneByteArrayRec* array, const void* data, size_t size) {
  try {
    // The new vector is filled before the swap, so data may point into this array and a failed
    // allocation leaves the old bytes in place. For size 3 it holds 4 bytes, the last one zero.
    std::vector<unsigned char> bytes(size + 1, 0);
    if (size > 0) std::memcpy(bytes.data(), data, size);
    array->data.swap(bytes);
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return QUORVANE_ERR_OUT_OF_RANGE;
  }
  return QUORVANE_SUCCESS;
}

}  // namespace internal
}  // namespace Quorvane

using Quorvane::internal::setBytes;

extern "C" {

int QuorvaneByteArrayCreate(QuorvaneByteArray* array) {
  return QuorvaneByteArrayCreateWithData(nullptr, 0, array);
}

int QuorvaneByteArrayCreateWithData(const void* data, size_t size, QuorvaneByteArray* array) {
  if (array == nullptr || (data == nullptr && size > 0)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  QuorvaneByteArrayRec* a = new (std::nothrow) QuorvaneByteArrayRec;
  if (a == nullptr) return QUORVANE_ERR_NO_MEMORY;
  int rc = setBytes(a, data, size);
  if (rc != QUORVANE_SUCCESS) {
    delete a;
    return rc;
  }
  *array = a;
  return QUORVANE_SUCCESS;
}

// An empty array gives a pointer to its terminator, not null.
int QuorvaneByteArrayBegin(QuorvaneByteArray array, unsigned char** begin) {
  if (array == nullptr || begin == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *begin = array->data.data();
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArrayBeginConst(QuorvaneByteArray array, const unsigned char** begin) {
  if (array == nullptr || begin == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *begin = array->data.data();
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArrayGetSize(QuorvaneByteArray array, size_t* size) {
  if (array == nullptr || size == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *size = array->size();
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArrayGetBeginSizeConst(QuorvaneByteArray array, const unsigned char** begin,
                                       size_t* size) {
  if (array == nullptr || begin == nullptr || size == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  *begin = array->data.data();
  *size = array->size();
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArraySetData(QuorvaneByteArray array, const void* data, size_t size) {
  if (array == nullptr || (data == nullptr && size > 0)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  return setBytes(array, data, size);
}

int QuorvaneByteArrayAppend(QuorvaneByteArray array, const void* data, size_t size) {
  if (array == nullptr || (data == nullptr && size > 0)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  if (size == 0) return QUORVANE_SUCCESS;
  try {
    // Built aside, so a failure leaves the array as it was; the data may
    // also lie inside this array.
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> grown;
    // Appending 2 bytes to 3 reserves 6, so the insert and the closing zero need no further
    // allocation.
    grown.reserve(array->size() + size + 1);
    // The old terminator is left out; otherwise a zero would sit between the old and the new
    // bytes.
    grown.assign(array->data.begin(), array->data.end() - 1);
    grown.insert(grown.end(), p, p + size);
    grown.push_back(0);
    array->data.swap(grown);
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    return QUORVANE_ERR_OUT_OF_RANGE;
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArrayClear(QuorvaneByteArray array) {
  if (array == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // The one byte kept is the terminator, so size() becomes 0.
  array->data.assign(1, 0);
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArrayResize(QuorvaneByteArray array, size_t size) {
  if (array == nullptr) return QUORVANE_ERR_INVALID_ARG;
  try {
    // The terminator comes off first and goes back on last. Growing "ab" to 4 turns a b 0 into a
    // b, then a b 0 0, then a b 0 0 0, so size() is 4.
    array->data.pop_back();
    array->data.resize(size, 0);
    array->data.push_back(0);
  } catch (const std::bad_alloc&) {
    array->data.push_back(0);
    return QUORVANE_ERR_NO_MEMORY;
  } catch (const std::length_error&) {
    array->data.push_back(0);
    return QUORVANE_ERR_OUT_OF_RANGE;
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneByteArrayRelease(QuorvaneByteArray array) {
  // Deleting null does nothing, so a null array is released with success.
  delete array;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
