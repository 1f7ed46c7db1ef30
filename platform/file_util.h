#ifndef QUORVANE_PLATFORM_FILE_UTIL_H_
#define QUORVANE_PLATFORM_FILE_UTIL_H_

#include <sys/types.h>

#include <string>

namespace Quorvane {
namespace platform {

// Small file helpers over POSIX shared by the programs that keep state in
// files. Free functions without state: safe from any thread.

// Writes all of `text` to `fd`, going on after interrupted or short
// writes. False (errno set) when a write fails.
bool writeAll(int fd, const std::string& text);

// Creates a file that must not exist yet, with exactly `mode` whatever the
// process's umask (a file shared with another user needs its group bits).
// Returns the open descriptor (write only, close-on-exec) or -1 (errno).
int createNewFile(const std::string& path, mode_t mode);

// Like createNewFile, under a fresh name: `prefix` followed by six
// characters that make it unique; *path receives the name.
int createUniqueFile(const std::string& prefix, mode_t mode, std::string* path);

// Creates every folder on `directory` that does not exist yet (mode 0755).
// Only the parts up to the last '/' are made: pass a folder with a
// trailing '/'. False (errno set) when one cannot be made.
bool makeDirectories(const std::string& directory);

// How replaceFile() ended.
enum class ReplaceResult {
  kReplaced,
  kCreateFailed,  // the temporary file could not be created
  kWriteFailed,   // writing, syncing or renaming it failed
};

// Replaces the file at `path` with `text` so a crash leaves either the old
// or the new content: writes `temp_path` (created with `mode`), syncs it,
// renames it over `path` and syncs the folder. On failure the temporary
// file is removed and errno tells why.
ReplaceResult replaceFile(const std::string& path, const std::string& temp_path,
                          const std::string& text, mode_t mode);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_FILE_UTIL_H_
