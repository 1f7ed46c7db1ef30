#ifndef QUORVANE_PLATFORM_SVCMANAGER_NAMED_EVENT_H_
#define QUORVANE_PLATFORM_SVCMANAGER_NAMED_EVENT_H_

#include <memory>
#include <string>

namespace Quorvane {
namespace platform {

// An auto-reset event found by its name: every object made with the same
// name in this process is the same event. It starts not signalled; set()
// signals it, and one wait() consumes the signal. An event lives as long
// as the process, so a signal given before anybody waits is kept rather
// than lost with the last handle. Names are local to the process: only the
// launcher's own threads meet through them. Thread-safe.
class NamedEvent {
 public:
  explicit NamedEvent(const std::string& name);  // creates or opens

  void set();
  void wait();
  // False when not signalled within timeout_ms.
  bool waitFor(long long timeout_ms);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_SVCMANAGER_NAMED_EVENT_H_
