#ifndef QUORVANE_SERIALKEEPER_ID_ISSUER_H_
#define QUORVANE_SERIALKEEPER_ID_ISSUER_H_

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// The ids of the id source: a counter that survives restarts joined to 64
// random bits, as "<16 hex digits>-<16 hex digits>" in lower case. The
// counter is reserved in blocks in a state file, so a crash skips ids but
// never repeats one, and no clock is involved; the random half keeps ids
// unguessable (they end up in message ids that web clients poll with).
//
// One issuer per state directory: open() takes an exclusive lock on it.
// Not thread-safe; the id source serves one connection at a time.
class IdIssuer {
 public:
  explicit IdIssuer(const std::string& state_directory);
  ~IdIssuer();
  IdIssuer(const IdIssuer&) = delete;
  IdIssuer& operator=(const IdIssuer&) = delete;

  // Creates the directory, locks it and reserves the first block. False
  // with *error set when the state cannot be kept safely; next() then
  // refuses.
  bool open(std::string* error);

  // The next id; false with *error set when no id can be issued safely.
  bool next(std::string* id, std::string* error);

  static constexpr uint64_t kBlock = 1024;

 private:
  bool openState(std::string* error);
  bool reserve(uint64_t ceiling, std::string* error);

  std::string directory_;
  UniqueFd lock_fd_;
  uint64_t next_ = 0;
  uint64_t ceiling_ = 0;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_SERIALKEEPER_ID_ISSUER_H_
