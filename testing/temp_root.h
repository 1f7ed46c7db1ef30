#ifndef QUORVANE_TESTING_TEMP_ROOT_H_
#define QUORVANE_TESTING_TEMP_ROOT_H_

// Scratch directories for tests, and a private QUORVANE_ROOT so a test
// never touches the machine's real fixed roots. Not thread-safe: the root
// is set in the process environment.

#include <string>

namespace Quorvane {
namespace test {

// A fresh directory "/tmp/<prefix>XXXXXX"; "" on failure.
std::string makeTempDir(const std::string& prefix);
// Removes path and everything below it; errors are ignored.
void removeTree(const std::string& path);

// A fresh directory "/tmp/<prefix>XXXXXX", removed with all it holds when
// the object goes away; path() is "" when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) : path_(makeTempDir(prefix)) {}
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh directory below /tmp set as QUORVANE_ROOT, with the fixed roots'
// directories "quorvane/etc/" and "Quorvane/var/" made below it. Removed,
// with all it holds, when the object goes away.
class TempRoot {
 public:
  explicit TempRoot(const std::string& prefix = "qv-root-");
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // path() + "/quorvane/etc/" and path() + "/Quorvane/var/".
  std::string etcDir() const { return path_ + "/quorvane/etc/"; }
  std::string varDir() const { return path_ + "/Quorvane/var/"; }
  // Makes path() + "/" + rel (and its parents); returns its full path.
  std::string makeDir(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_TEMP_ROOT_H_
