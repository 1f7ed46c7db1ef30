#ifndef QUORVANE_ENTRYGATE_GATE_LOG_H_
#define QUORVANE_ENTRYGATE_GATE_LOG_H_

#include <string>
#include <vector>

namespace Quorvane {

// The log lines of one entryGate run, which go to the web server's error
// log. Progress lines are held and written only ahead of a failure line,
// so that a good request leaves nothing there and a failed one shows how
// far it got. One thread.
class GateLog {
 public:
  // Holds a progress line.
  void progress(const std::string& line);
  // Writes the held progress lines, then this one.
  void failure(const std::string& line);

 private:
  std::vector<std::string> held_;
};

}  // namespace Quorvane

#endif  // QUORVANE_ENTRYGATE_GATE_LOG_H_
