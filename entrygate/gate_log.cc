/*
 * Queues progress lines in memory and flushes them in order before a failure line, each one once.
 */
#include "entrygate/gate_log.h"

#include "platform/log.h"

namespace Quorvane {

void GateLog::progress(const std::string& line) { held_.push_back(line); }

void GateLog::failure(const std::string& line) {
  for (const std::string& held : held_) platform::errLine(held);
  held_.clear();
  platform::errLine(line);
}

}  // namespace Quorvane
