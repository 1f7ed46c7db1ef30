#include "procshared/channels/testing/channel_job.h"

#include <utility>

#include "procshared/channels/channel_call.h"

namespace Quorvane {
namespace test {

ChannelJobAnswer sendChannelJob(std::unique_ptr<ChannelSelector> selector, const std::string& id,
                                const std::function<std::string(const std::string&)>& load,
                                const char* confirmation) {
  ChannelJobAnswer answer;
  ChannelCall channel(std::move(selector));
  if (!channel.open() || !channel.write(id)) return answer;
  std::string reply;
  if (channel.read(&reply) && !reply.empty()) {
    answer.answered = true;
    answer.id = reply;
    answer.text = load(reply);
    if (confirmation != nullptr && !answer.text.empty()) channel.write(confirmation);
    std::string more;
    answer.extra = channel.read(&more) && !more.empty();
  }
  channel.close();
  return answer;
}

}  // namespace test
}  // namespace Quorvane
