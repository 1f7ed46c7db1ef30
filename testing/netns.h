#ifndef QUORVANE_TESTING_NETNS_H_
#define QUORVANE_TESTING_NETNS_H_

// A second network for tests that need two machines: a network namespace
// of its own, joined to the test's namespace by a veth pair, so two
// servers with the same fixed ports can talk to each other. Needs root
// (the tests run as root; CI does too). Not thread-safe, except
// NetnsScope, which is per thread.

#include <sys/types.h>

#include <string>

namespace Quorvane {
namespace test {

class PeerNetwork {
 public:
  PeerNetwork() = default;
  ~PeerNetwork();  // ends the namespace with its veth end
  PeerNetwork(const PeerNetwork&) = delete;
  PeerNetwork& operator=(const PeerNetwork&) = delete;

  // Creates the namespace (held open by a child process) with "lo" up and
  // a veth pair: local_address/24 on this side, peer_address/24 on the
  // other, whose default route leads here (so the peer reaches every
  // address of this namespace, also one of another PeerNetwork). False,
  // with error() telling why, when any step fails.
  bool create(const std::string& local_address, const std::string& peer_address);
  const std::string& error() const { return error_; }
  // The namespace's file, for NetnsScope.
  std::string path() const;

 private:
  pid_t holder_ = -1;
  std::string error_;
};

// Moves the calling thread into the network namespace at path (""
// leaves it where it is) for the scope's life; sockets it creates and
// processes it starts belong to that namespace.
class NetnsScope {
 public:
  explicit NetnsScope(const std::string& path);
  ~NetnsScope();
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = true;
};

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_NETNS_H_
