#include "platform/svcmanager/service_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/file_util.h"
#include "platform/paths.h"

namespace Quorvane {
namespace platform {

namespace {

// A double-quoted word as ExecStart and Environment read it: backslash
// and quote are escaped, and '%' would start a unit specifier.
std::string quotedForUnit(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Text that systemd takes as a setting's value: UTF-8 without control
// characters (a line end would start a setting of its own).
bool plainText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    size_t extra;
    unsigned min;
    unsigned code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1, min = 0x80, code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      code = (code << 6) | (d & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// systemd refuses a program path with a quote, an apostrophe or a
// backslash however it is quoted.
bool validProgramPath(const std::string& path) {
  return !path.empty() && path[0] == '/' && plainText(path) &&
         path.find_first_of("\"'\\") == std::string::npos;
}

// "NAME=value" with a shell-style variable name.
bool validAssignment(const std::string& entry) {
  const size_t eq = entry.find('=');
  if (eq == 0 || eq == std::string::npos) return false;
  for (size_t i = 0; i < eq; ++i) {
    const unsigned char c = static_cast<unsigned char>(entry[i]);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                    (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return plainText(entry);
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

bool ServiceRegistry::open() { return makeDirectories(directory_) && usableDirectory(false); }

bool ServiceRegistry::openForRemoval() { return usableDirectory(true); }

bool ServiceRegistry::usableDirectory(bool missing_ok) const {
  struct stat st;
  if (::stat(directory_.c_str(), &st) != 0) return missing_ok && errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::access(directory_.c_str(), W_OK | X_OK) == 0;
}

std::string ServiceRegistry::unitText(const ServiceConfig& config) {
  // No [Install] section: the service starts on demand only. KillMode
  // "mixed" sends the stop signal to the launcher alone, which ends its
  // managed program itself. LimitNOFILE: systemd's soft limit of 1,024
  // caps a server process at about two hundred held calls; the program
  // raises its soft limit to this hard one at start.
  std::string text =
      "[Unit]\n"
      "Description=" +
      config.displayName +
      "\n"
      "\n"
      "[Service]\n"
      "Type=simple\n";
  for (const std::string& entry : config.environment) {
    text += "Environment=" + quotedForUnit(entry) + "\n";
  }
  text += "ExecStart=" + quotedForUnit(config.binaryPath) +
          "\n"
          "KillMode=mixed\n"
          "LimitNOFILE=65536\n"
          "Restart=no\n";
  return text;
}

bool ServiceRegistry::createService(const ServiceConfig& config) {
  bool valid = validName(config.name) && validProgramPath(config.binaryPath) &&
               plainText(config.displayName);
  for (const std::string& entry : config.environment) valid = valid && validAssignment(entry);
  if (!valid) {
    errno = EINVAL;
    return false;
  }
  const std::string path = recordPath(config.name);
  // A name of its own, made exclusively: nobody else's file (or link) is
  // ever written or removed in its place.
  std::string temp;
  UniqueFd fd = createUniqueFile(directory_ + "." + config.name + ".service.", 0644, &temp);
  if (!fd.valid()) return false;
  const bool written = writeAll(fd.get(), unitText(config)) && ::fsync(fd.get()) == 0;
  int saved = errno;
  fd.reset();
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
