#include "platform/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace Quorvane {
namespace platform {

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The umask may have taken bits away; the caller's mode is the one wanted.
int withExactMode(int fd, mode_t mode) {
  if (fd >= 0 && ::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

int createNewFile(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  const int result = withExactMode(fd, mode);
  if (fd >= 0 && result < 0) {
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
  }
  return result;
}

int createUniqueFile(const std::string& prefix, mode_t mode, std::string* path) {
  std::string name = prefix + "XXXXXX";
  int fd = ::mkostemp(&name[0], O_CLOEXEC);
  const int result = withExactMode(fd, mode);
  if (fd >= 0 && result < 0) {
    const int saved = errno;
    ::unlink(name.c_str());
    errno = saved;
  }
  if (result >= 0) *path = name;
  return result;
}

bool makeDirectories(const std::string& directory) {
  for (std::string::size_type at = directory.find('/', 1); at != std::string::npos;
       at = directory.find('/', at + 1)) {
    const std::string part = directory.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

ReplaceResult replaceFile(const std::string& path, const std::string& temp_path,
                          const std::string& text, mode_t mode) {
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ReplaceResult::kCreateFailed;
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp_path.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp_path.c_str());
    errno = saved;
    return ReplaceResult::kWriteFailed;
  }
  // The rename lasts only once the folder holding it is on disk.
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ReplaceResult::kReplaced;
}

}  // namespace platform
}  // namespace Quorvane
