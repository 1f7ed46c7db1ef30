#ifndef QUORVANE_SERIALKEEPER_TESTING_ID_FORM_H_
#define QUORVANE_SERIALKEEPER_TESTING_ID_FORM_H_

// Test helper: the form of the ids the id source hands out. Thread-safe.

#include <string>

namespace Quorvane {
namespace test {

// "<16 lower-case hex digits>-<16 lower-case hex digits>".
inline bool hasIdForm(const std::string& id) {
  if (id.size() != 33 || id[16] != '-') return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 16) continue;
    char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_SERIALKEEPER_TESTING_ID_FORM_H_
