/*
 * A sleeping child process holds a second network namespace open, and ip and nsenter commands join
 * it to the caller's with a veth pair. NetnsScope then moves one thread there with setns(), given
 * the path() of a successful create(), and moves it back on destruction. The child exits after 900
 * seconds, so tests must be done with the peer by then.
 */
#include "testing/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/process.h"

namespace Quorvane {
namespace test {

PeerNetwork::~PeerNetwork() {
  if (holder_ > 0) stopProgram(holder_, SIGKILL);
}

std::string PeerNetwork::path() const {
  return holder_ > 0 ? "/proc/" + std::to_string(holder_) + "/ns/net" : "";
}

bool PeerNetwork::create(const std::string& local_address, const std::string& peer_address) {
  holder_ = startProgram("/usr/bin/unshare", {"--net", "--", "sleep", "900"});
  if (holder_ <= 0) {
    error_ = "cannot start unshare";
    return false;
  }
  // The holder has its own namespace once unshare has run sleep.
  std::string own;
  {
    char link[128] = {0};
    if (readlink("/proc/self/ns/net", link, sizeof link - 1) > 0) own = link;
  }
  // The child starts in the caller's namespace, so its link equals own until unshare has switched.
  // Polls 200 times 10 ms, about 2 seconds; running the steps too early would configure the
  // caller's namespace.
  for (int i = 0; i < 200; ++i) {
    char link[128] = {0};
    if (readlink(path().c_str(), link, sizeof link - 1) > 0 && own != link) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string pid = std::to_string(holder_);
  // The pid keeps names of several peers apart; 4194304 gives qv4194304a, 10 characters of the 15
  // Linux allows.
  const std::string here = "qv" + pid + "a";
  const std::string there = "qv" + pid + "b";
  // The default route comes last, as its gateway is reachable only once the peer end has its
  // address and is up.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", here, "type", "veth", "peer", "name", there, "netns", pid},
      {"ip", "addr", "add", local_address + "/24", "dev", here},
      {"ip", "link", "set", here, "up"},
      {"nsenter", "--net=" + path(), "ip", "link", "set", "lo", "up"},
      {"nsenter", "--net=" + path(), "ip", "addr", "add", peer_address + "/24", "dev", there},
      {"nsenter", "--net=" + path(), "ip", "link", "set", there, "up"},
      {"nsenter", "--net=" + path(), "ip", "route", "add", "default", "via", local_address},
  };
  for (const std::vector<std::string>& step : steps) {
    std::string out;
    if (runCommand(step, &out) != 0) {
      error_ = step[0] + " " + step[1] + " " + step[2] + " failed: " + out;
      return false;
    }
  }
  return true;
}

NetnsScope::NetnsScope(const std::string& path) {
  // saved_ stays -1, so the destructor does nothing, and ok_ stays true.
  if (path.empty()) return;
  ok_ = false;
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (saved_ >= 0 && target >= 0) ok_ = setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

NetnsScope::~NetnsScope() {
  if (saved_ < 0) return;
  setns(saved_, CLONE_NEWNET);
  close(saved_);
}

}  // namespace test
}  // namespace Quorvane
