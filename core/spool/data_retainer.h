#ifndef QUORVANE_CORE_SPOOL_DATA_RETAINER_H_
#define QUORVANE_CORE_SPOOL_DATA_RETAINER_H_

#include <map>
#include <string>
#include <utility>

namespace Quorvane {

class DataContainer;

// The spool store: one text-mode file per spool id in one directory, the
// file being the directory, "/" and the id. Each line feed is stored as
// CR LF and read back as a line feed. New ids come from the id source on
// port 7107. Files are made mode 0660 whatever the umask (the spool is
// shared with the web server's CGI program through the folder's group).
// A write that fails leaves no file behind. Holds no open file between
// calls.
//
// Thread-safety: no locking and none needed for distinct ids; an object is
// used by one thread at a time (callers make one per call).
class DataRetainer {
 public:
  // A spool id. It names a file, and arrives from other processes, so it is
  // valid only when non-empty, not "<invalid>", at most 255 bytes, not "."
  // or "..", and free of "/", "\\", NUL and control characters.
  class Id {
   public:
    Id() = default;
    explicit Id(const std::string& text) : text_(text) {}
    ~Id() = default;

    std::string toString() const { return text_; }
    // Replaces the text; returns isValid().
    bool fromString(const std::string& text);
    bool isValid() const;

   private:
    std::string text_;
  };

  // Key 1 of the attributes is the storage directory; no other key is read.
  static constexpr int kDirectoryKey = 1;

  explicit DataRetainer(const std::string& directory);
  // The directory is the value of key 1, "/tmp" without one.
  explicit DataRetainer(const std::map<int, std::string>& attributes);
  virtual ~DataRetainer();

  // Replaces the attributes; the directory follows key 1 when present.
  // Returns 0.
  virtual int setAttributes(const std::map<int, std::string>& attributes);
  // Stores the container's data under a new id, set on the container.
  // Returns the data's length, 0 for empty data (new id, no file), -1 on
  // failure. Never overwrites an existing file; a failed write removes the
  // file it made.
  virtual int put(DataContainer& container);
  // Rewrites the file of an existing id: length, 0 for empty data, -1.
  // Writes a temporary file and renames it over the old one, so a failure
  // keeps the old text.
  virtual int update(DataContainer& container);
  // Reads the file of the container's id into its data: 0 or -1.
  virtual int get(DataContainer& container);
  // Removes the file of id: 0 or -1.
  virtual int del(const Id& id);
  // get, then del.
  virtual int delget(DataContainer& container);
  // Whether id is valid and its file opens for reading.
  virtual bool exists(const Id& id);

 private:
  std::string pathOf(const Id& id) const;
  int writeFile(const std::string& path, const std::string& data, bool exclusive);

  std::map<int, std::string> attributes_;
  std::string directory_;
};

// An id and a text carried between a caller and the store. Not thread-safe.
class DataContainer {
 public:
  DataContainer() = default;
  explicit DataContainer(const DataRetainer::Id& id) : id_(id) {}
  explicit DataContainer(const std::string& data) : data_(data) {}
  DataContainer(const DataRetainer::Id& id, const std::string& data) : id_(id), data_(data) {}
  virtual ~DataContainer() = default;

  const DataRetainer::Id& getId() const { return id_; }
  std::string getData() const { return data_; }
  void setId(const DataRetainer::Id& id) { id_ = id; }
  void setData(std::string data) { data_ = std::move(data); }

 private:
  DataRetainer::Id id_;
  std::string data_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_SPOOL_DATA_RETAINER_H_
