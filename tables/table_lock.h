#ifndef QUORVANE_TABLES_TABLE_LOCK_H_
#define QUORVANE_TABLES_TABLE_LOCK_H_

#include <mutex>
#include <string>

#include "platform/named_object.h"

namespace Quorvane {

// The lock of one table and its file: the machine-wide named mutex the
// table is known by, and a mutex of the process in front of it, so that the
// table's threads still exclude each other when the named mutex cannot be
// had (its file does not open). Meets BasicLockable (std::lock_guard).
//
// Thread-safe.
class TableLock {
 public:
  static const char* const kClassName;

  explicit TableLock(const std::string& name);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  // Waits without limit. When the named mutex cannot be had (its file does
  // not open), a warning is logged and the table goes on under the
  // process's mutex alone.
  void lock();
  void unlock();

  const std::string& name() const { return named_.name(); }

 private:
  std::mutex local_;
  platform::NamedMutex named_;
};

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_TABLE_LOCK_H_
