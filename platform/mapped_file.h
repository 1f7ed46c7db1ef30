#ifndef QUORVANE_PLATFORM_MAPPED_FILE_H_
#define QUORVANE_PLATFORM_MAPPED_FILE_H_

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// A file mapped read-only and shared, its descriptor kept open, so that a
// reader that keeps the mapping for long can tell whether the file is still
// the one its writer uses (not removed, not cut short). One thread uses an
// object at a time.
class MappedFile {
 public:
  enum class OpenResult {
    kOpened,
    kMissing,    // the file does not open
    kNotMapped,  // shorter than asked, or the mapping failed
  };

  MappedFile() = default;
  ~MappedFile() { close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first `size` bytes of the file at `path`, after close().
  OpenResult open(const std::string& path, size_t size);
  // Unmaps and closes; nothing when nothing is mapped.
  void close();
  // Whether the mapped file still has a name and at least the mapped size.
  bool stillLinked() const;

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  UniqueFd fd_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_MAPPED_FILE_H_
