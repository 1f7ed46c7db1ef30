#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <mutex>

#include "basekit/basekit.h"

namespace {

// libxml2's own set-up is not safe against a parse running in another
// thread; do it once while the library is loaded, before threads exist.
struct LibxmlSetUp {
  LibxmlSetUp() { xmlInitParser(); }
} libxml_set_up;

std::mutex& refMutex() {
  static std::mutex mu;
  return mu;
}
int references = 0;

}  // namespace

extern "C" {

int QuorvaneInitialize(void* reserved) {
  if (reserved != nullptr) return QUORVANE_ERR_INVALID_ARG;
  std::lock_guard<std::mutex> lock(refMutex());
  if (references == 0) {
    LIBXML_TEST_VERSION
  }
  ++references;
  return QUORVANE_SUCCESS;
}

int QuorvaneUltimate(void) {
  std::lock_guard<std::mutex> lock(refMutex());
  if (references == 0) return QUORVANE_ERR_NOT_INITIALIZED;
  // Nothing global is torn down (no xmlCleanupParser): other threads and
  // other libraries of the process may still be parsing.
  --references;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
