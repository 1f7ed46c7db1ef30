/*
 * Puts a marker and a release function into the header at the front of an object, so that
 * QuorvaneObjectRelease can free it without knowing its type, provided QuorvaneObjectInitialize
 * ran first.
 */
#include "basekit/basekit.h"

namespace {
constexpr unsigned int kMagic = 0x51564f42u;  // marks an initialised header
}

extern "C" {

int QuorvaneObjectInitialize(void* object, QuorvaneObjectFreeFunc release) {
  if (object == nullptr || release == nullptr) return QUORVANE_ERR_INVALID_ARG;
  QuorvaneObjectHeader* h = static_cast<QuorvaneObjectHeader*>(object);
  h->magic = kMagic;
  h->release = release;
  return QUORVANE_SUCCESS;
}

int QuorvaneObjectRelease(void* object) {
  if (object == nullptr) return QUORVANE_SUCCESS;
  QuorvaneObjectHeader* h = static_cast<QuorvaneObjectHeader*>(object);
  if (h->magic != kMagic || h->release == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // The function may free the object, so h is not read after this call.
  h->release(object);
  return QUORVANE_SUCCESS;
}

int QuorvaneObjectReleaseMembers(void* object) {
  if (object == nullptr) return QUORVANE_ERR_INVALID_ARG;
  QuorvaneObjectHeader* h = static_cast<QuorvaneObjectHeader*>(object);
  // With the marker cleared, a later QuorvaneObjectRelease returns an error instead of calling the
  // function again.
  h->magic = 0;
  h->release = nullptr;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
