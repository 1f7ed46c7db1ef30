#include "platform/svcmanager/service_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/file_util.h"
#include "platform/paths.h"

namespace Quorvane {
namespace platform {

namespace {

// ExecStart takes a double-quoted word; backslash and quote are escaped,
// and '%' would start a unit specifier.
std::string quotedForUnit(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

ServiceRegistry::ServiceRegistry(std::string directory) : directory_(std::move(directory)) {
  if (directory_.empty() || directory_.back() != '/') directory_ += '/';
}

std::string ServiceRegistry::defaultDirectory() { return varRoot() + "services/"; }

bool ServiceRegistry::validName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string ServiceRegistry::recordPath(const std::string& name) const {
  return directory_ + name + ".service";
}

bool ServiceRegistry::open() {
  if (!makeDirectories(directory_)) return false;
  struct stat st;
  if (::stat(directory_.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::access(directory_.c_str(), W_OK | X_OK) == 0;
}

std::string ServiceRegistry::unitText(const ServiceConfig& config) {
  // No [Install] section: the service starts on demand only. KillMode
  // "mixed" sends the stop signal to the launcher alone, which ends its
  // managed program itself.
  return "[Unit]\n"
         "Description=" + config.displayName + "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + quotedForUnit(config.binaryPath) + "\n"
         "KillMode=mixed\n"
         "Restart=no\n";
}

bool ServiceRegistry::createService(const ServiceConfig& config) {
  if (!validName(config.name) || config.binaryPath.empty() || config.binaryPath[0] != '/' ||
      hasControlCharacter(config.binaryPath) || hasControlCharacter(config.displayName)) {
    errno = EINVAL;
    return false;
  }
  const std::string path = recordPath(config.name);
  const std::string temp = directory_ + "." + config.name + ".service." + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, unitText(config)) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // link() refuses an existing name, so two installs never both succeed
  // and a record is never half written.
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  saved = errno;
  ::unlink(temp.c_str());
  errno = saved;
  return linked;
}

bool ServiceRegistry::openService(const std::string& name) {
  if (!validName(name)) {
    errno = EINVAL;
    return false;
  }
  struct stat st;
  return ::lstat(recordPath(name).c_str(), &st) == 0;
}

bool ServiceRegistry::deleteService(const std::string& name) {
  if (!validName(name)) {
    errno = EINVAL;
    return false;
  }
  return ::unlink(recordPath(name).c_str()) == 0;
}

}  // namespace platform
}  // namespace Quorvane
