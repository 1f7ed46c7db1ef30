#ifndef QUORVANE_TABLES_SPOOL_SWEEP_H_
#define QUORVANE_TABLES_SPOOL_SWEEP_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quorvane {

// Removes what a crash left in the spool. The processes remove the spool
// files they are done with as they go; a process killed in the middle of
// an exchange leaves its files behind, named by nothing. A sweep removes
// every regular file of the spool folder that is older than min_age and
// whose name no table or queue file names (replyStore's and expiryWatch's
// tables with their journals, both queue journals). Every text of those
// files that could be a spool id counts as a name, so a record that was
// since removed only keeps a file a little longer. A names file that
// exists but cannot be read stops the sweep: it removes nothing then.
//
// The names are read after the folder is listed, journal before table (a
// fold moves records from the journal into the table, never the other
// way), so a file named when the folder was listed is seen named. Nothing
// names a file older than min_age for the first time: what is filed is a
// fresh answer or request.
//
// Thread-safety: sweep() may run on any thread; start() runs it at once
// and then every `every` on a thread of its own until destruction.
class SpoolSweep {
 public:
  static const char* const kClassName;  // "SpoolSweep"

  SpoolSweep(std::string spool_folder, std::vector<std::string> names_files,
             std::chrono::seconds min_age);
  ~SpoolSweep();
  SpoolSweep(const SpoolSweep&) = delete;
  SpoolSweep& operator=(const SpoolSweep&) = delete;

  // One sweep: the number of files removed, -1 when it was given up (the
  // folder or a names file could not be read), each case logged.
  int sweep();

  void start(std::chrono::seconds every);

  // The names files of one server: its two tables with their journals and
  // fold files, and the two queue journals below var_root.
  static std::vector<std::string> serverNamesFiles(const std::string& table_folder,
                                                   const std::string& var_root);

 private:
  std::string spool_folder_;
  std::vector<std::string> names_files_;
  std::chrono::seconds min_age_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_;
  std::thread thread_;
};

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_SPOOL_SWEEP_H_
