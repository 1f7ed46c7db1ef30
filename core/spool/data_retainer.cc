#include "core/spool/data_retainer.h"

#include <sys/types.h>

#include <climits>
#include <utility>

#include "core/internal/serial_client.h"
#include "platform/file_util.h"
#include "platform/line_ends.h"
#include "platform/log.h"

namespace Quorvane {

namespace {

const size_t kMaxIdLength = 255;

// The server's processes and the web server's CGI program share the spool
// through its group (the folder is set-group-id); nobody else may read a
// message: its message id is enough to poll another client's answer.
const mode_t kSpoolFileMode = 0660;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

bool DataRetainer::Id::fromString(const std::string& text) {
  text_ = text;
  return isValid();
}

bool DataRetainer::Id::isValid() const {
  if (text_.empty() || text_ == kInvalidId || text_.size() > kMaxIdLength || text_ == "." ||
      text_ == "..") {
    return false;
  }
  for (char c : text_) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

DataRetainer::DataRetainer(const std::string& directory)
    : attributes_{{kDirectoryKey, directory}}, directory_(directory) {}

DataRetainer::DataRetainer(const std::map<int, std::string>& attributes)
    : attributes_(attributes), directory_("/tmp") {
  auto it = attributes_.find(kDirectoryKey);
  if (it != attributes_.end()) directory_ = it->second;
}

DataRetainer::~DataRetainer() {}

int DataRetainer::setAttributes(const std::map<int, std::string>& attributes) {
  attributes_ = attributes;
  auto it = attributes_.find(kDirectoryKey);
  if (it != attributes_.end()) directory_ = it->second;
  return 0;
}

std::string DataRetainer::pathOf(const Id& id) const { return directory_ + "/" + id.toString(); }

int DataRetainer::writeFile(const std::string& path, const std::string& data, bool exclusive) {
  // A new id gets a new file: an id source that repeats itself must not
  // overwrite another message. An update goes to a file of its own first,
  // so a failed one leaves the old text in place.
  std::string written_path = path;
  platform::UniqueFd fd = exclusive ? platform::createNewFile(path, kSpoolFileMode)
                                    : platform::createUniqueFile(directory_ + "/.update.",
                                                                 kSpoolFileMode, &written_path);
  if (!fd.valid()) {
    platform::errLine("can't open output file " + quoted(path));
    return -1;
  }
  // Text-mode storage: every line feed becomes CR LF on disk.
  bool written = platform::writeAll(fd.get(), platform::withCrLf(data));
  bool closed = platform::closeFile(std::move(fd));
  if (!written || !closed) {
    // A full disk must not leave an empty or cut file behind.
    platform::removeFile(written_path);
    platform::errLine("can't write output file " + quoted(path));
    return -1;
  }
  if (!exclusive && !platform::renameFile(written_path, path)) {
    platform::removeFile(written_path);
    platform::errLine("can't open output file " + quoted(path));
    return -1;
  }
  return data.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data.size());
}

int DataRetainer::put(DataContainer& container) {
  Id id(getNewId());
  if (!id.isValid()) {
    platform::errLine("invalid id");
    return -1;
  }
  container.setId(id);
  if (container.getData().empty()) {
    platform::errLine("output data not set");
    return 0;
  }
  return writeFile(pathOf(id), container.getData(), true);
}

int DataRetainer::update(DataContainer& container) {
  const Id& id = container.getId();
  if (!id.isValid() || !exists(id)) return -1;
  if (container.getData().empty()) {
    platform::errLine("output data not set");
    return 0;
  }
  return writeFile(pathOf(id), container.getData(), false);
}

int DataRetainer::get(DataContainer& container) {
  const Id id = container.getId();
  if (!id.isValid() || !exists(id)) return -1;
  const std::string path = pathOf(id);
  platform::UniqueFd fd = platform::openFile(path, platform::OpenMode::kRead);
  if (!fd.valid()) {
    platform::errLine("can't open input file " + quoted(path));
    return -1;
  }
  std::string raw;
  if (!platform::readToEnd(fd.get(), &raw)) {
    platform::errLine("can't read input file " + quoted(path));
    return -1;
  }
  // And every CR LF on disk is read back as a line feed; Ctrl-Z is data.
  platform::dropCrBeforeLf(&raw);
  container.setData(std::move(raw));
  return 0;
}

int DataRetainer::del(const Id& id) {
  if (!exists(id)) return -1;
  return platform::removeFile(pathOf(id)) ? 0 : -1;
}

int DataRetainer::delget(DataContainer& container) {
  int result = get(container);
  if (result < 0) return result;
  return del(container.getId());
}

bool DataRetainer::exists(const Id& id) {
  if (!id.isValid()) return false;
  return platform::openFile(pathOf(id), platform::OpenMode::kRead).valid();
}

}  // namespace Quorvane
