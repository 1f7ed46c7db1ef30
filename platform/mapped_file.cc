#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

namespace Quorvane {
namespace platform {

MappedFile::OpenResult MappedFile::open(const std::string& path, size_t size) {
  close();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return OpenResult::kMissing;
  struct stat st;
  void* p = MAP_FAILED;
  if (::fstat(fd.get(), &st) == 0 && static_cast<size_t>(st.st_size) >= size) {
    p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  }
  if (p == MAP_FAILED) return OpenResult::kNotMapped;
  fd_ = std::move(fd);
  data_ = static_cast<const char*>(p);
  size_ = size;
  return OpenResult::kOpened;
}

void MappedFile::close() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  fd_.reset();
  data_ = nullptr;
  size_ = 0;
}

bool MappedFile::stillLinked() const {
  struct stat st;
  return data_ != nullptr && ::fstat(fd_.get(), &st) == 0 && st.st_nlink > 0 &&
         static_cast<size_t>(st.st_size) >= size_;
}

}  // namespace platform
}  // namespace Quorvane
