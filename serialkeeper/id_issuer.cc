/*
 * Hands out ids by saving an upper bound for the counter to disk before any number below it is
 * used. open locks the state directory, starts from the saved bound and reserves a block; next
 * counts up in memory and reserves again when the block runs out. The held lock descriptor also
 * marks the issuer as open, so next refuses until open has succeeded.
 */
#include "serialkeeper/id_issuer.h"

#include <errno.h>
#include <string.h>

#include <cinttypes>
#include <cstdio>

#include "platform/file_util.h"
#include "platform/random.h"

namespace Quorvane {
namespace platform {

namespace {

const char kStateFile[] = "counter";
const char kLockFile[] = "lock";

std::string systemError(const std::string& what) { return what + ": " + strerror(errno); }

}  // namespace

IdIssuer::IdIssuer(const std::string& state_directory) : directory_(state_directory) {
  if (directory_.empty() || directory_.back() != '/') directory_ += '/';
}

IdIssuer::~IdIssuer() = default;

bool IdIssuer::open(std::string* error) {
  if (openState(error)) return true;
  // An issuer that failed to open issues nothing: its counter was never
  // read, or another issuer holds the state.
  lock_fd_.reset();
  return false;
}

bool IdIssuer::openState(std::string* error) {
  if (!makeDirectories(directory_)) {
    *error = systemError("can't create " + directory_);
    return false;
  }
  const std::string lock_path = directory_ + kLockFile;
  lock_fd_ = openFile(lock_path, OpenMode::kReadWrite, 0644);
  if (!lock_fd_.valid()) {
    *error = systemError("can't open " + lock_path);
    return false;
  }
  // Taken before the counter is read, so two issuers can't both start from one saved number.
  if (!lockExclusiveNow(lock_fd_.get())) {
    *error = systemError("state in use by another id source: " + lock_path);
    return false;
  }
  const std::string state_path = directory_ + kStateFile;
  uint64_t saved = 0;
  // A missing file is a first start and counts from 0; another open error fails, since 0 might
  // repeat old numbers.
  FILE* in = std::fopen(state_path.c_str(), "re");
  if (in != nullptr) {
    char line[64] = {0};
    bool ok = std::fgets(line, sizeof(line), in) != nullptr;
    std::fclose(in);
    char* end = nullptr;
    // strtoull reports overflow through errno and doesn't clear it on success.
    errno = 0;
    unsigned long long value = ok ? strtoull(line, &end, 10) : 0;
    // A damaged counter must not silently restart from 0.
    if (!ok || errno != 0 || end == line || (*end != '\n' && *end != '\0')) {
      *error = "damaged counter file " + state_path;
      return false;
    }
    saved = value;
  } else if (errno != ENOENT) {
    *error = systemError("can't read " + state_path);
    return false;
  }
  // Numbering resumes at the saved bound: with 1024 in the file, next_ becomes 1024 and the file
  // holds 2048 before the first id goes out.
  next_ = saved;
  ceiling_ = saved;
  return reserve(saved + kBlock, error);
}

bool IdIssuer::reserve(uint64_t ceiling, std::string* error) {
  // Adding kBlock can wrap: from 2^64 - 1 it gives 1023, which is below ceiling_ and refused.
  if (ceiling < ceiling_) {
    *error = "counter exhausted";
    return false;
  }
  const std::string state_path = directory_ + kStateFile;
  const std::string temp_path = state_path + ".new";
  char text[32];
  std::snprintf(text, sizeof(text), "%" PRIu64 "\n", ceiling);
  switch (replaceFile(state_path, text, 0644, temp_path, ReplacedMode::kFresh)) {
    case ReplaceResult::kReplaced:
      break;
    case ReplaceResult::kCreateFailed:
      *error = systemError("can't write " + temp_path);
      return false;
    case ReplaceResult::kWriteFailed:
      *error = systemError("can't save " + state_path);
      return false;
  }
  // Raised only after the file is replaced, so a failed save leaves no unsaved numbers to use.
  ceiling_ = ceiling;
  return true;
}

bool IdIssuer::next(std::string* id, std::string* error) {
  if (!lock_fd_.valid()) {
    *error = "not open";
    return false;
  }
  if (next_ >= ceiling_ && !reserve(ceiling_ + kBlock, error)) return false;
  uint64_t random = 0;
  if (!randomBytes(&random, sizeof random)) {
    *error = systemError("getrandom failed");
    return false;
  }
  char text[40];
  std::snprintf(text, sizeof(text), "%016" PRIx64 "-%016" PRIx64, next_, random);
  ++next_;
  *id = text;
  return true;
}

}  // namespace platform
}  // namespace Quorvane
