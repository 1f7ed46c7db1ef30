#ifndef QUORVANE_PROCSHARED_CHANNELS_TESTING_CHANNEL_JOB_H_
#define QUORVANE_PROCSHARED_CHANNELS_TESTING_CHANNEL_JOB_H_

// One job handed to a server program the way its callers do it, for the
// tests of those programs: a spool id goes in over the channel protocol,
// the id of the answer comes back. Thread-safe.

#include <functional>
#include <memory>
#include <string>

#include "core/channel/channel_selector.h"

namespace Quorvane {
namespace test {

struct ChannelJobAnswer {
  bool answered = false;  // an id came back
  bool extra = false;     // something more came after it
  std::string id;
  std::string text;  // load(id)
};

// Opens a channel through selector, writes id and reads the answer id,
// loads the answer's text with load, writes confirmation (when given and
// the answer loaded, as entryGate does), then checks that nothing follows
// the id before the channel closes.
ChannelJobAnswer sendChannelJob(std::unique_ptr<ChannelSelector> selector, const std::string& id,
                                const std::function<std::string(const std::string&)>& load,
                                const char* confirmation = nullptr);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CHANNELS_TESTING_CHANNEL_JOB_H_
