/*
 * Takes the process mutex before the named mutex, so threads of one process queue on the first.
 */
#include "tables/table_lock.h"

#include "core/common/constants.h"
#include "platform/log.h"

namespace Quorvane {

const char* const TableLock::kClassName = "TableLock";

TableLock::TableLock(const std::string& name) : named_(name) {}

TableLock::~TableLock() = default;

void TableLock::lock() {
  local_.lock();
  if (!named_.lock()) {
    platform::errLine(std::string(kWarningPrefix) + kClassName + "::lock: named mutex " +
                      named_.name() + " not taken");
  }
}

void TableLock::unlock() {
  // Released in reverse order; otherwise another local thread could enter while this one still
  // held it.
  named_.unlock();
  local_.unlock();
}

}  // namespace Quorvane
