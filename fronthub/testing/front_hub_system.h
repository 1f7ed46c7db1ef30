#ifndef QUORVANE_FRONTHUB_TESTING_FRONT_HUB_SYSTEM_H_
#define QUORVANE_FRONTHUB_TESTING_FRONT_HUB_SYSTEM_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "procshared/channels/testing/channel_job.h"
#include "procshared/channels/testing/fake_channel_peer.h"

namespace Quorvane {
namespace test {

// frontHub in a small system of its own for tests: its own QUORVANE_ROOT
// with server.conf, an SSML file and a key; the real serialKeeper,
// settingsKeeper, catalogKeeper and both backlogKeeper queues; fake peers
// for callHub (7102, and the asynchronous one on 7103), relayHub (7106),
// replyStore (7112) and expiryWatch (7113).
class FrontHubSystem {
 public:
  struct Options {
    bool signing = true;
    bool forwarder = false;
  };

  // The own URL that server.conf gives this server.
  static const char* const kOwnUrl;
  static const char* const kOtherUrl;

  FrontHubSystem();
  ~FrontHubSystem();

  bool start(const Options& options);
  void stop();

  bool startFrontHub();
  void stopFrontHub();
  bool startCatalog();
  void stopCatalog();
  bool startQueue(bool forward);
  void stopQueue(bool forward, int signal_number = 15);
  pid_t frontHubPid() const { return front_hub_; }

  std::string store(const std::string& text);
  std::string load(const std::string& id);
  const std::string& spoolDir() const { return spool_dir_; }
  // What frontHub has written into its log file, once the log has been
  // quiet for a moment (a connection that just ended may still be logging).
  std::string frontHubLog() const;

  // One request through frontHub: stores the text, sends its id, reads the
  // answer id and checks that nothing follows it before the channel
  // closes.
  using Answer = ChannelJobAnswer;
  Answer call(const std::string& request, std::string* request_id = nullptr);

  FakeChannelPeer callHub;
  FakeChannelPeer asyncCallHub;
  FakeChannelPeer relayHub;
  FakeChannelPeer replyStore;
  FakeChannelPeer expiryWatch;

 private:
  pid_t startLogged(const std::string& program, const std::string& log,
                    const std::vector<std::string>& extra);

  std::string root_;
  std::string spool_dir_;
  pid_t serial_ = -1, settings_ = -1, catalog_ = -1, front_hub_ = -1;
  pid_t request_queue_ = -1, forward_queue_ = -1;
};

// A request envelope: operation in namespace "urn:test-service" with one
// parameter, and the given header block children (may be "").
std::string requestEnvelope(const std::string& operation, const std::string& block);
// An envelope with only a header block and an empty Body.
std::string emptyBodyEnvelope(const std::string& block);

bool isSigned(const std::string& text);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_FRONTHUB_TESTING_FRONT_HUB_SYSTEM_H_
