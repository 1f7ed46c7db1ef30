/*
 * Wraps POSIX file calls for opening, locking, reading, listing, removing and replacing files.
 * Replacement is the longest path: replaceFile() drives a FileReplacement, whose create() makes
 * the temporary file, writeAll() fills it, and complete() syncs, closes and renames it, then syncs
 * the folder. The object's state is its descriptor and temporary name; a non-empty name means
 * there is a file that discard() must still unlink. Cleanup steps that could overwrite errno are
 * bracketed by saving and restoring it, so callers see the error that caused the failure.
 */
#include "platform/file_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace Quorvane {
namespace platform {

namespace {

// A rename lasts only once the folder holding it is on disk. False (errno
// set) when the folder cannot be opened or synced.
bool syncFolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // The slash is kept so that a file in the root works: "/x" gives "/", "a/x" gives "a/", and a
  // bare "x" gives ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dir;
  do {
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return synced;
}

}  // namespace

UniqueFd openFile(const std::string& path, OpenMode how, mode_t mode) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadNoBlock:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    // No O_CREAT here: appending to a missing file fails with ENOENT instead of starting a new
    // one.
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_APPEND;
      break;
    case OpenMode::kTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kReadWriteNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

ssize_t readSome(int fd, void* data, size_t len) {
  ssize_t n;
  do {
    n = ::read(fd, data, len);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool isRegularFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The change time is compared too because a program can set the modification time back, but doing
// so moves the change time.
bool FileVersion::operator==(const FileVersion& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified_s == other.modified_s && modified_ns == other.modified_ns &&
         changed_s == other.changed_s && changed_ns == other.changed_ns;
}

// The braces fill the members by position, so their order must match the declaration of
// FileVersion.
bool fileVersion(int fd, FileVersion* version) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *version = {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
              st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return true;
}

// Only removes bits: with mask 0600, mode 0644 becomes 0600, while 0400 stays 0400.
bool narrowModeOf(int fd, mode_t mask) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && ::fchmod(fd, st.st_mode & mask) == 0;
}

// Seeking moves the file offset to the end, also for duplicates of the descriptor; reposition
// before a plain read().
off_t fileSize(int fd) { return ::lseek(fd, 0, SEEK_END); }

bool truncateFile(int fd, off_t size) { return ::ftruncate(fd, size) == 0; }

bool syncData(int fd) { return ::fdatasync(fd) == 0; }

// An invalid fd counts as closed. release() gives up ownership first, so the number is not closed
// a second time when fd is destroyed.
bool closeFile(UniqueFd fd) { return !fd.valid() || ::close(fd.release()) == 0; }

bool lockExclusiveNow(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

namespace {

struct flock wholeFile(short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows. The zeroed l_pid matters as
  // well: the OFD commands reject any other value.
  fl.l_len = 0;
  return fl;
}

}  // namespace

bool lockDescriptionNow(int fd) {
  struct flock fl = wholeFile(F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool lockedByAnother(int fd) {
  // A read lock conflicts only with write locks, so this probe ignores other readers. The kernel
  // sets l_type to F_UNLCK when nothing conflicts; a failed query also gives false.
  struct flock fl = wholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

ssize_t readAt(int fd, void* data, size_t len, off_t offset) {
  return ::pread(fd, data, len, offset);
}

ssize_t writeAt(int fd, const void* data, size_t len, off_t offset) {
  return ::pwrite(fd, data, len, offset);
}

UniqueFd duplicateFd(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// dup2 leaves close-on-exec off on target, so it survives an exec; when fd equals target nothing
// changes, that flag included.
bool duplicateOnto(int fd, int target) { return ::dup2(fd, target) >= 0; }

bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeRegularFile(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return removeRegularFileIn(".", path);
  // "/a/b" splits into "/a" and "b", "/b" into "/" and "b". A path ending in '/' leaves an empty
  // name, which removeRegularFileIn() refuses.
  return removeRegularFileIn(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever. Bytes
    // written before a failure stay in the file.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The umask may have taken bits away; the caller's mode is the one wanted.
int withExactMode(int fd, mode_t mode) {
  // A negative fd passes straight through with the errno of the failed open intact.
  if (fd >= 0 && ::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

UniqueFd createNewFile(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  const int result = withExactMode(fd, mode);
  // Unlinks only a file this call made. When the open itself failed, perhaps with EEXIST, the name
  // belongs to someone else and must stay.
  if (fd >= 0 && result < 0) {
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
  }
  return UniqueFd(result);
}

UniqueFd createUniqueFile(const std::string& prefix, mode_t mode, std::string* path) {
  std::string name = prefix + "XXXXXX";
  // mkostemp replaces the X's in place, so name holds the real file name from here on.
  int fd = ::mkostemp(&name[0], O_CLOEXEC);
  const int result = withExactMode(fd, mode);
  if (fd >= 0 && result < 0) {
    const int saved = errno;
    ::unlink(name.c_str());
    errno = saved;
  }
  if (result >= 0) *path = name;
  return UniqueFd(result);
}

bool readToEnd(int fd, std::string* out) {
  struct stat st;
  // The size is only a hint for reserving memory. The loop reads until read() returns 0, so a file
  // that grows or reports size 0 is still read fully.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    out->reserve(out->size() + static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = readSome(fd, buffer, sizeof(buffer));
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

bool readWholeFile(const std::string& path, std::string* out, bool* missing) {
  *missing = false;
  UniqueFd fd = openFile(path, OpenMode::kRead);
  if (!fd.valid()) {
    *missing = (errno == ENOENT);
    // Only ENOENT counts as success; a file that exists but is denied (EACCES) returns false with
    // *missing unset.
    return *missing;
  }
  return readToEnd(fd.get(), out);
}

bool listRegularFiles(const std::string& directory, std::vector<FolderFile>* files) {
  DIR* folder = ::opendir(directory.c_str());
  if (folder == nullptr) return false;
  const int folder_fd = ::dirfd(folder);
  // Read once, so all ages share one reference point. A modification time in the future gives a
  // negative age.
  const time_t now = ::time(nullptr);
  errno = 0;
  while (struct dirent* entry = ::readdir(folder)) {
    struct stat st;
    // Looks names up through the open folder, not by path. An entry deleted since readdir()
    // returned it is skipped, not treated as an error.
    if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    files->push_back({entry->d_name, static_cast<long long>(now - st.st_mtime)});
  }
  ::closedir(folder);
  return true;
}

bool listFolder(const std::string& directory, std::vector<FolderEntry>* entries) {
  DIR* folder = ::opendir(directory.c_str());
  if (folder == nullptr) return false;
  const int folder_fd = ::dirfd(folder);
  while (struct dirent* found = ::readdir(folder)) {
    FolderEntry entry{found->d_name, FolderEntry::kOther};
    struct stat st;
    if (::fstatat(folder_fd, found->d_name, &st, 0) == 0) {
      if (S_ISDIR(st.st_mode)) entry.kind = FolderEntry::kDirectory;
      if (S_ISREG(st.st_mode)) entry.kind = FolderEntry::kRegular;
    }
    entries->push_back(entry);
  }
  ::closedir(folder);
  return true;
}

bool removeRegularFileIn(const std::string& directory, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return false;
  }
  // Both the check and the unlink go through this descriptor, so they act on the same folder even
  // if its path is renamed meanwhile.
  int folder_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return false;
  struct stat st;
  bool removed = ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISREG(st.st_mode) && ::unlinkat(folder_fd, name.c_str(), 0) == 0;
  ::close(folder_fd);
  return removed;
}

bool narrowToOwner(const std::string& path) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open before the S_ISREG check can
  // reject it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool done = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ((st.st_mode & 077) == 0 || ::fchmod(fd, st.st_mode & 0700) == 0);
  ::close(fd);
  return done;
}

int folderWriteError(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Creating a name in a folder needs search permission as well as write permission.
  return ::access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int fileReadError(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool makeDirectories(const std::string& directory, mode_t mode) {
  // The search starts at 1 to skip a leading '/': "/a/b/" makes "/a", then "/a/b". Folders already
  // made stay when a later one fails.
  for (std::string::size_type at = directory.find('/', 1); at != std::string::npos;
       at = directory.find('/', at + 1)) {
    const std::string part = directory.substr(0, at);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

ReplaceResult replaceFile(const std::string& path, const std::string& text, mode_t mode,
                          const std::string& temp_path, ReplacedMode rule) {
  FileReplacement file(path, temp_path);
  if (!file.create(mode, rule)) return ReplaceResult::kCreateFailed;
  if (!writeAll(file.fd(), text) || !file.commit()) {
    const int saved = errno;
    // Also clears the temporary name, so the destructor has nothing left to unlink and the errno
    // restored below survives the return.
    file.discard();
    errno = saved;
    return ReplaceResult::kWriteFailed;
  }
  return ReplaceResult::kReplaced;
}

FileReplacement::FileReplacement(std::string path, std::string temp_path)
    : path_(std::move(path)), fixed_temp_path_(std::move(temp_path)) {}

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::create(mode_t mode, ReplacedMode rule) {
  // Calling create() again drops the earlier temporary file first.
  discard();
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!fixed_temp_path_.empty()) {
    temp_path_ = fixed_temp_path_;
    ::unlink(temp_path_.c_str());  // left by a cut-short run; a folder stays and fails the open
    fd_.reset(::open(temp_path_.c_str(), flags, mode));
  } else {
    // Shared by all objects in the process, so threads replacing the same path get different
    // names. EEXIST, for instance from a leftover of an earlier process with the same pid, moves
    // on to the next number.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp_path_ =
          path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
      fd_.reset(::open(temp_path_.c_str(), flags, mode));
      if (fd_.valid() || errno != EEXIST) break;
    }
  }
  if (!fd_.valid()) {
    // Nothing was created, so the name must be forgotten; otherwise discard() would unlink a file
    // that belongs to someone else.
    temp_path_.clear();
    return false;
  }
  if (rule == ReplacedMode::kFresh) return true;
  struct stat old_file, made;
  // With no regular file to copy from (nothing there, a link or a folder), the owner and mode
  // given at creation stand.
  if (::lstat(path_.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode)) return true;
  bool ok = ::fstat(fd_.get(), &made) == 0;
  if (ok && (made.st_uid != old_file.st_uid || made.st_gid != old_file.st_gid)) {
    ok = ::fchown(fd_.get(), old_file.st_uid, old_file.st_gid) == 0;
  }
  // After the owner: chown may clear set-id bits.
  ok = ok && ::fchmod(fd_.get(), old_file.st_mode & 07777) == 0;
  if (!ok) {
    const int saved = errno;
    discard();
    errno = saved;
  }
  return ok;
}

bool FileReplacement::commit() {
  const CommitResult result = complete();
  // A failed folder sync still counts as success here because the new content is already in place;
  // complete() reports the difference.
  return result == CommitResult::kCommitted || result == CommitResult::kFolderNotSynced;
}

FileReplacement::CommitResult FileReplacement::complete() {
  if (!fd_.valid()) {
    errno = EBADF;
    return CommitResult::kNotWritten;
  }
  // Must come before the rename, or a crash could leave the final name pointing at content that
  // never reached the disk.
  bool ok = ::fsync(fd_.get()) == 0;
  // closeFile() stands first so the descriptor is closed even when the sync failed. A second
  // complete() then finds no descriptor and ends with EBADF.
  ok = closeFile(std::move(fd_)) && ok;
  const bool renamed = ok && ::rename(temp_path_.c_str(), path_.c_str()) == 0;
  if (!renamed) {
    const int saved = errno;
    discard();
    errno = saved;
    return ok ? CommitResult::kNotRenamed : CommitResult::kNotWritten;
  }
  // The temporary name no longer exists after the rename; clearing it keeps discard() from
  // unlinking whatever may take that name later.
  temp_path_.clear();
  return syncFolderOf(path_) ? CommitResult::kCommitted : CommitResult::kFolderNotSynced;
}

// Does nothing when repeated, so failure paths and the destructor can both call it. The unlink may
// change errno, which callers reporting an error save beforehand.
void FileReplacement::discard() {
  fd_.reset();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace platform
}  // namespace Quorvane
