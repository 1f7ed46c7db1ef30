/*
 * Deletes orphaned spool files by elimination: list the folder, keep the old files with a spool
 * file's name, gather each id-like word of the names files, and remove the old files not among
 * them. sweep() takes no lock, as it reads just members set in the constructor. mu_ guards
 * stopping_, through which the destructor ends the loop that start() runs.
 */
#include "tables/spool_sweep.h"

#include <set>
#include <utility>

#include "core/common/constants.h"
#include "core/spool/data_retainer.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace Quorvane {

const char* const SpoolSweep::kClassName = "SpoolSweep";

namespace {

// An update that was cut short leaves its temporary file (".update." and
// six characters), which no table names either.
const char kUpdatePrefix[] = ".update.";

// sizeof counts the closing NUL, so 9 - 1 = 8 characters are compared; a name shorter than the
// prefix does not match.
bool isSpoolFileName(const std::string& name) {
  return DataRetainer::Id(name).isValid() ||
         name.compare(0, sizeof kUpdatePrefix - 1, kUpdatePrefix) == 0;
}

// Every text between TABs, blanks and line ends that could be a spool id.
void collectNames(const std::string& text, std::set<std::string>* names) {
  std::string::size_type start = 0;
  // Neighbouring separators give end == start and are skipped. For "a b" start runs 0, 2, 4 and
  // passes the size, 3, which ends the loop.
  while (start <= text.size()) {
    std::string::size_type end = text.find_first_of("\t\r\n ", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      std::string token = text.substr(start, end - start);
      if (DataRetainer::Id(token).isValid()) names->insert(std::move(token));
    }
    start = end + 1;
  }
}

void warn(const std::string& text) {
  platform::errLine(std::string(kWarningPrefix) + SpoolSweep::kClassName + "::sweep: " + text);
}

}  // namespace

SpoolSweep::SpoolSweep(std::string spool_folder, std::vector<std::string> names_files,
                       std::chrono::seconds min_age)
    : spool_folder_(std::move(spool_folder)),
      names_files_(std::move(names_files)),
      min_age_(min_age),
      stopping_(false) {}

SpoolSweep::~SpoolSweep() {
  {
    // Set under the mutex, so the flag cannot change between the waiting thread's check and its
    // sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> hold(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> SpoolSweep::serverNamesFiles(const std::string& table_folder,
                                                      const std::string& var_root) {
  std::vector<std::string> files;
  for (const char* table : {kResSpoolTableFile, kTtlTableFile}) {
    const std::string path = table_folder + table;
    // The journal first: a fold moves its records into the table.
    files.push_back(path + ".journal");
    files.push_back(path);
    files.push_back(path + ".new");
  }
  for (const char* journal : {kRequestQueueJournal, kForwardQueueJournal}) {
    files.push_back(var_root + kBacklogFolder + journal);
  }
  return files;
}

int SpoolSweep::sweep() {
  std::vector<platform::FolderFile> files;
  if (spool_folder_.empty() || !platform::listRegularFiles(spool_folder_, &files)) {
    warn("spool folder " + spool_folder_ + " not read, nothing removed");
    return -1;
  }
  std::vector<std::string> old;
  for (const platform::FolderFile& file : files) {
    // Strictly older: with a min_age of 3600 a file aged exactly 3600 seconds stays.
    if (file.age_seconds > min_age_.count() && isSpoolFileName(file.name)) {
      old.push_back(file.name);
    }
  }
  std::set<std::string> named;
  for (const std::string& path : names_files_) {
    std::string text;
    bool missing = false;
    // A names file that does not exist, such as a fold file between folds, does not stop the
    // sweep.
    if (!platform::readWholeFile(path, &text, &missing)) {
      warn(path + " not read, nothing removed");
      return -1;
    }
    collectNames(text, &named);
  }
  int removed = 0;
  for (const std::string& name : old) {
    // A failed removal is not counted, so that file shows up among the old ones kept in the log
    // line.
    if (named.count(name) == 0 && platform::removeRegularFileIn(spool_folder_, name)) ++removed;
  }
  platform::errLine(std::string(kClassName) + "::sweep: " + std::to_string(removed) +
                    " spool files removed (older than " + std::to_string(min_age_.count()) +
                    " s, named by no table or queue), " + std::to_string(old.size() - removed) +
                    " old ones kept");
  return removed;
}

void SpoolSweep::start(std::chrono::seconds every) {
  thread_ = std::thread([this, every] {
    std::unique_lock<std::mutex> hold(mu_);
    while (!stopping_) {
      // The sweep runs unlocked so that the destructor can set stopping_ meanwhile; its join still
      // waits for the running sweep to end.
      hold.unlock();
      sweep();
      hold.lock();
      wake_.wait_for(hold, every, [this] { return stopping_; });
    }
  });
}

}  // namespace Quorvane
