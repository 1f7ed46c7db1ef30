#ifndef QUORVANE_PLATFORM_FILE_UTIL_H_
#define QUORVANE_PLATFORM_FILE_UTIL_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// Small file helpers over POSIX shared by the programs that keep state in
// files. Free functions without state: safe from any thread.

// Writes all of `text` to `fd`, going on after interrupted or short
// writes. False (errno set) when a write fails.
bool writeAll(int fd, const std::string& text);

// How openFile() opens a file. Every descriptor is close-on-exec.
enum class OpenMode {
  kRead,          // reading
  kReadNoBlock,   // reading, never waiting for a FIFO's writer or a device
  kAppend,        // writing at the end of a file that exists
  kTruncate,      // writing a file made empty, created when missing
  kReadWrite,     // reading and writing, created when missing
  kReadWriteNew,  // reading and writing a file that must not exist yet
};

// Opens the file at `path`, retrying when interrupted; a file it creates
// gets `mode` less the umask. An invalid UniqueFd (errno set) when it
// cannot be opened.
UniqueFd openFile(const std::string& path, OpenMode how, mode_t mode = 0600);

// One read of at most `len` bytes, retried when interrupted. What read(2)
// returned: 0 at the end, -1 (errno set) on an error.
ssize_t readSome(int fd, void* data, size_t len);

// Whether `fd` is a regular file (not a FIFO, a device, a folder).
bool isRegularFile(int fd);

// What tells one version of a file from another: which file it is (its
// device and inode), its size and the times of its last changes. Equal only
// for the same file, unchanged as far as those times tell.
struct FileVersion {
  dev_t device;
  ino_t inode;
  off_t size;
  long long modified_s, modified_ns;
  long long changed_s, changed_ns;

  bool operator==(const FileVersion& other) const;
};

// The version of the file open at `fd`. False (errno set) when unknown.
bool fileVersion(int fd, FileVersion* version);

// Takes away every permission bit of the open file that `mask` lacks (its
// mode becomes mode & mask). False (errno set) on failure.
bool narrowModeOf(int fd, mode_t mask);

// The size of the open file (the offset of its end), -1 when unknown.
off_t fileSize(int fd);

// Cuts the open file back to `size` bytes. False (errno set) on failure.
bool truncateFile(int fd, off_t size);

// Puts what was written to `fd` on disk (its data, fdatasync). False
// (errno set) when that fails.
bool syncData(int fd);

// Closes what `fd` holds and tells whether the close succeeded, for a
// written file whose last error only the close reports.
bool closeFile(UniqueFd fd);

// Takes the exclusive advisory lock of the open file (flock), not waiting
// for another holder. False (errno set) when another holds it.
bool lockExclusiveNow(int fd);

// Takes a write lock on the whole file for the open file description `fd`
// refers to (an OFD lock), not waiting. It holds until the last descriptor
// of that description closes, whatever thread closes it. False (errno set)
// when another description holds a lock on the file.
bool lockDescriptionNow(int fd);

// Whether another open file description holds a write lock on some part of
// the file open at `fd` (an OFD lock, as lockDescriptionNow takes).
bool lockedByAnother(int fd);

// One read of at most `len` bytes at `offset`, the file offset unmoved.
// What pread(2) returned.
ssize_t readAt(int fd, void* data, size_t len, off_t offset);

// One write of at most `len` bytes at `offset`, the file offset unmoved.
// What pwrite(2) returned.
ssize_t writeAt(int fd, const void* data, size_t len, off_t offset);

// A new descriptor (close-on-exec) for what `fd` refers to.
UniqueFd duplicateFd(int fd);

// Makes `target` (such as standard output) refer to what `fd` refers to.
// False (errno set) on failure.
bool duplicateOnto(int fd, int target);

// Whether anything (a file, a folder, a link) has the name `path`; a
// symbolic link is not followed.
bool pathExists(const std::string& path);

// Removes the name `path` (unlink). False (errno set) on failure.
bool removeFile(const std::string& path);

// Removes the file at `path` when it is a regular file (a link is not
// followed). False when it is not or the removal fails.
bool removeRegularFile(const std::string& path);

// Renames `from` to `to`, replacing what `to` names. False (errno set) on
// failure.
bool renameFile(const std::string& from, const std::string& to);

// Creates a file that must not exist yet, with exactly `mode` whatever the
// process's umask (a file shared with another user needs its group bits).
// Returns the open descriptor (write only, close-on-exec), invalid (errno
// set) when the file cannot be made.
UniqueFd createNewFile(const std::string& path, mode_t mode);

// Like createNewFile, under a fresh name: `prefix` followed by six
// characters that make it unique; *path receives the name.
UniqueFd createUniqueFile(const std::string& prefix, mode_t mode, std::string* path);

// Appends what is left to read from `fd` to *out, up to its end. False
// (errno set) when a read fails.
bool readToEnd(int fd, std::string* out);

// Appends the whole content of the file at `path` to *out. A missing file
// counts as read and empty, with *missing set. False when it exists but
// cannot be read.
bool readWholeFile(const std::string& path, std::string* out, bool* missing);

// A regular file directly in a folder and the seconds since its content
// last changed (its modification time).
struct FolderFile {
  std::string name;
  long long age_seconds;
};

// The regular files directly in `directory`; symbolic links and other
// kinds are left out, nothing is followed. False when the folder cannot be
// read.
bool listRegularFiles(const std::string& directory, std::vector<FolderFile>* files);

// An entry of a folder and what its name leads to, a symbolic link
// followed (kOther when it leads nowhere).
struct FolderEntry {
  enum Kind { kRegular, kDirectory, kOther };
  std::string name;
  Kind kind;
};

// Every entry of `directory` ("." and ".." too), in the order the system
// gives them. False when the folder cannot be read.
bool listFolder(const std::string& directory, std::vector<FolderEntry>* entries);

// Removes `name` from `directory` (a name, never a path) when it is still
// a regular file. False when it is not or the removal fails.
bool removeRegularFileIn(const std::string& directory, const std::string& name);

// Takes group and other access away from the regular file at `path`
// (a file an earlier version left 0644), without following a symbolic
// link. False when there is no such file or the mode cannot be changed.
bool narrowToOwner(const std::string& path);

// Creates every folder on `directory` that does not exist yet (`mode`
// less the umask). Only the parts up to the last '/' are made: pass a
// folder with a trailing '/'. False (errno set) when one cannot be made.
bool makeDirectories(const std::string& directory, mode_t mode = 0755);

// 0 when this process may create files in the folder `path`, else the
// errno that tells why not (ENOENT, ENOTDIR, EACCES, ...).
int folderWriteError(const std::string& path);

// 0 when this process may open the file `path` for reading, else the errno
// that tells why not.
int fileReadError(const std::string& path);

// How replaceFile() ended.
enum class ReplaceResult {
  kReplaced,
  kCreateFailed,  // the temporary file could not be created
  kWriteFailed,   // writing, syncing or renaming it failed
};

// Which owner and mode a replacing file takes.
enum class ReplacedMode {
  kKeep,   // the replaced regular file's owner, group and mode; `mode`
           // less the umask when there is none
  kFresh,  // `mode` less the umask and the caller's owner, whatever the
           // replaced file has: for files only their owner reads
};

// Replaces the file at `path` with `text` through a FileReplacement, under
// `temp_path` where a file format fixes the temporary name. kCreateFailed
// also when the replaced file's owner cannot be kept. On failure the
// temporary file is removed and errno tells why.
ReplaceResult replaceFile(const std::string& path, const std::string& text, mode_t mode,
                          const std::string& temp_path = std::string(),
                          ReplacedMode rule = ReplacedMode::kKeep);

// A new file for `path`, written beside it and put in its place by one
// rename, so that readers and a crash see the old content or the new, never
// a part of it. The temporary file is created exclusively, so no existing
// file or symbolic link is ever written through; a symbolic link at `path`
// is itself replaced, not followed. The new file takes the owner, group and
// mode of the regular file it replaces, or `mode` less the umask when there
// is none (ReplacedMode::kKeep), or always that (kFresh). An object that is not committed
// removes its temporary file. One thread uses an object.
//
// The temporary file gets a fresh name beside `path` unless `temp_path`
// names it: a format whose readers clean up after a cut-short replacement
// ("<table>.new") fixes it. A fixed name left by an earlier run is removed
// first (a link itself, never what it points to), so only the one owner of
// `path` may use a fixed name.
class FileReplacement {
 public:
  // How complete() ended.
  enum class CommitResult {
    kCommitted,
    kFolderNotSynced,  // in place, but the folder sync failed (errno): the
                       // rename may not outlive a crash
    kNotWritten,       // syncing or closing the temporary file failed
    kNotRenamed,       // the rename failed
  };

  explicit FileReplacement(std::string path, std::string temp_path = std::string());
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Creates the temporary file. False (errno set) when it cannot be made or
  // the replaced file's owner cannot be given to it (EPERM).
  bool create(mode_t mode, ReplacedMode rule = ReplacedMode::kKeep);
  // The temporary file, open for writing; -1 before create().
  int fd() const { return fd_.get(); }
  // The temporary file's name; "" before create().
  const std::string& tempPath() const { return temp_path_; }
  // Syncs and closes the temporary file, renames it over `path` and syncs
  // the folder. False (errno set) when the file is not in place; then the
  // temporary file is removed and `path` is untouched.
  bool commit();
  // commit(), telling which step failed (errno set when not kCommitted).
  CommitResult complete();
  // Removes the temporary file; `path` stays as it was.
  void discard();

 private:
  std::string path_;
  std::string fixed_temp_path_;
  std::string temp_path_;
  UniqueFd fd_;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_FILE_UTIL_H_
