#include "platform/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/cancel.h"

namespace Quorvane {
namespace platform {

namespace {

// Reads the flags first, because F_SETFL replaces the whole set and would drop the others.
bool setBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects fd to addr without blocking the thread outside of waitFd, so the
// calling thread's cancel token can end the wait.
bool connectCancellable(int fd, const struct sockaddr_in& addr) {
  if (!setBlocking(fd, false)) return false;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // EINPROGRESS means the handshake goes on in the background; other errors are final.
    if (errno != EINPROGRESS) return false;
    if (waitFd(fd, POLLOUT, -1) != 1) return false;
    // Writable only says that the attempt has ended; SO_ERROR says how. A refused connection shows
    // up here as ECONNREFUSED and is passed on in errno.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    if (err != 0) {
      errno = err;
      return false;
    }
  }
  return setBlocking(fd, true);
}

// The last answer of one kind of name lookup.
class RecentLookup {
 public:
  bool get(const std::string& name, std::string* answer) {
    std::lock_guard<std::mutex> l(mu_);
    // at_ms_ is -1 until the first put, so an empty cache never matches, not even an empty name.
    if (at_ms_ < 0 || name != name_ || monotonicMs() - at_ms_ > kNameLookupKeepMs) return false;
    *answer = answer_;
    return true;
  }
  // Replaces the single entry whatever its name, so two hosts asked for in turn push each other
  // out.
  void put(const std::string& name, const std::string& answer) {
    std::lock_guard<std::mutex> l(mu_);
    name_ = name;
    answer_ = answer;
    at_ms_ = monotonicMs();
  }

 private:
  static long long monotonicMs() {
    struct timespec ts;
    // This clock does not follow changes of the wall clock, so setting the time neither expires an
    // entry nor prolongs it.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  std::mutex mu_;
  std::string name_;
  std::string answer_;
  long long at_ms_ = -1;
};

RecentLookup& recentCanonicalName() {
  static RecentLookup* lookup = new RecentLookup;  // never freed: used until exit
  return *lookup;
}

// Kept apart from the canonical names: the machine's own name can be the key in both, with
// different answers.
RecentLookup& recentOwnAddress() {
  static RecentLookup* lookup = new RecentLookup;
  return *lookup;
}

bool resolveIpv4(const std::string& host, struct in_addr* out) {
  // A numeric address needs no resolver call; for a name, the first IPv4 answer wins.
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool found = false;
  for (struct addrinfo* p = res; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      *out = reinterpret_cast<struct sockaddr_in*>(p->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

int connectAddr(const struct in_addr& ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  // Only the low 16 bits count: 65616 would become 80.
  addr.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  addr.sin_addr = ip;
  if (!connectCancellable(fd, addr)) {
    // close may overwrite errno, which tells the caller why the connect failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool startSocketLibrary() {
  // A peer that went away must give -1 from send, never end the process;
  // MSG_NOSIGNAL covers sockets, this covers pipes and everything else.
  signal(SIGPIPE, SIG_IGN);
  // The setting belongs to the whole process and repeating it changes nothing, so the listening
  // and connecting functions just call this each time.
  return true;
}

// *fd is set only on kOk. A failure to create the socket is reported as kBindFailed too.
ListenResult listenTcp(int port, int backlog, int* fd) {
  startSocketLibrary();
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return ListenResult::kBindFailed;
  // SO_REUSEADDR lets a restart bind over TIME_WAIT connections while a
  // second live listener still fails; SO_REUSEPORT would let it share.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    return ListenResult::kBindFailed;
  }
  if (::listen(s, backlog) != 0) {
    ::close(s);
    return ListenResult::kListenFailed;
  }
  *fd = s;
  return ListenResult::kOk;
}

int acceptConnection(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    return fd;
  }
}

// A peer is local when its address is loopback or equals this end's own address, as when the
// machine connects to its own network address. A failed query or another family than IPv4 counts
// as not local.
bool isLocalPeer(int fd) {
  struct sockaddr_storage peer, self;
  socklen_t peer_len = sizeof(peer), self_len = sizeof(self);
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peer_len) != 0) return false;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&self), &self_len) != 0) return false;
  if (peer.ss_family != AF_INET || self.ss_family != AF_INET) return false;
  const auto* p = reinterpret_cast<const struct sockaddr_in*>(&peer);
  const auto* s = reinterpret_cast<const struct sockaddr_in*>(&self);
  uint32_t pa = ntohl(p->sin_addr.s_addr);
  // In host order the first number is the top byte: 0x7f000101 >> 24 is 127.
  if ((pa >> 24) == 127) return true;
  return p->sin_addr.s_addr == s->sin_addr.s_addr;
}

std::string peerAddress(int fd) {
  struct sockaddr_storage peer;
  socklen_t len = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0 ||
      peer.ss_family != AF_INET)
    return "";
  // INET_ADDRSTRLEN is 16: four numbers of three digits, three dots and the NUL.
  char text[INET_ADDRSTRLEN];
  const auto* p = reinterpret_cast<const struct sockaddr_in*>(&peer);
  if (inet_ntop(AF_INET, &p->sin_addr, text, sizeof(text)) == nullptr) return "";
  return text;
}

std::string ownHostName() {
  char name[256];
  if (gethostname(name, sizeof(name)) != 0) return "";
  // gethostname need not terminate a name it had to cut.
  name[sizeof(name) - 1] = '\0';
  return name;
}

// Falls back to the given name when the lookup fails or yields no canonical name. Only a
// successful lookup is cached, so after a failure the next call asks again.
std::string canonicalHostName(const std::string& host) {
  std::string known;
  if (recentCanonicalName().get(host, &known)) return known;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  std::string name = host;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res != nullptr) {
    // getaddrinfo sets ai_canonname in the first result only, so the others are not searched.
    if (res->ai_canonname != nullptr && res->ai_canonname[0] != '\0') {
      name = res->ai_canonname;
    }
    freeaddrinfo(res);
    recentCanonicalName().put(host, name);
  }
  return name;
}

std::string ownHostAddress() {
  // Read on every call and used as the cache key, so a renamed machine does not get the address of
  // its old name.
  std::string name = ownHostName();
  if (name.empty()) return "";
  std::string known;
  if (recentOwnAddress().get(name, &known)) return known;
  struct in_addr ip;
  if (!resolveIpv4(name, &ip)) return "";
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &ip, text, sizeof(text)) == nullptr) return "";
  recentOwnAddress().put(name, text);
  return text;
}

namespace {

bool isLoopback(const struct sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) != 0;
  }
  return false;
}

// Compares addresses without ports. Different families never match, so an IPv4 address and its
// IPv6-mapped form count as different.
bool sameAddress(const struct sockaddr* a, const struct sockaddr* b) {
  if (a->sa_family != b->sa_family) return false;
  if (a->sa_family == AF_INET) {
    return reinterpret_cast<const struct sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const struct sockaddr_in*>(b)->sin_addr.s_addr;
  }
  if (a->sa_family == AF_INET6) {
    return memcmp(&reinterpret_cast<const struct sockaddr_in6*>(a)->sin6_addr,
                  &reinterpret_cast<const struct sockaddr_in6*>(b)->sin6_addr,
                  sizeof(struct in6_addr)) == 0;
  }
  return false;
}

bool isInterfaceAddress(const struct sockaddr* addr) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (struct ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (it->ifa_addr != nullptr && sameAddress(it->ifa_addr, addr)) found = true;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

bool hostIsThisMachine(const std::string& host) {
  if (host.empty()) return false;
  std::string name = host;
  // URLs put IPv6 addresses in brackets, which getaddrinfo does not take. The size test leaves a
  // bare "[]" alone.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool own = false;
  // One own address among the answers is enough.
  for (addrinfo* it = res; it != nullptr && !own; it = it->ai_next) {
    own = isLoopback(it->ai_addr) || isInterfaceAddress(it->ai_addr);
  }
  freeaddrinfo(res);
  return own;
}

int connectTcp(const std::string& ipv4_address, int port) {
  startSocketLibrary();
  struct in_addr ip;
  if (inet_pton(AF_INET, ipv4_address.c_str(), &ip) != 1) return -1;
  return connectAddr(ip, port);
}

int connectHost(const std::string& host, int port) {
  startSocketLibrary();
  struct in_addr ip;
  // The cancel token can end only the connect; this lookup runs to its end.
  if (!resolveIpv4(host, &ip)) return -1;
  return connectAddr(ip, port);
}

int connectOwnHost(int port) {
  std::string own = ownHostAddress();
  if (own.empty()) return -1;
  return connectTcp(own, port);
}

ssize_t sendSome(int fd, const void* data, size_t len) {
  for (;;) {
    // MSG_DONTWAIT makes a full buffer report EAGAIN even on a blocking socket. The result may be
    // less than len; sendAll loops for the rest.
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (waitFd(fd, POLLOUT, -1) != 1) return -1;
  }
}

ssize_t sendAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  size_t left = len;
  while (left > 0) {
    ssize_t n = sendSome(fd, p, left);
    // Part of the data may already have gone out, so after -1 the caller cannot tell where the
    // stream stopped.
    if (n <= 0) return -1;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(len);
}

namespace {

// The socket's SO_RCVTIMEO in milliseconds, -1 when it has none.
int receiveTimeoutMs(int fd) {
  struct timeval tv = {0, 0};
  socklen_t len = sizeof(tv);
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return -1;
  // Zero in both fields means no time-out to the kernel; waitFd takes -1 for that.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return -1;
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace

bool setReceiveTimeout(int fd, int timeout_ms) {
  struct timeval tv;
  // 1500 ms becomes 1 s and 500000 us; 0 switches the limit off. recvSome reads the value back
  // from the socket.
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

bool resetOnClose(int fd) {
  struct linger reset = {1, 0};
  return setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) == 0;
}

bool setNonBlocking(int fd) { return setBlocking(fd, false); }

int pollSockets(struct pollfd* fds, size_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}

ssize_t recvSome(int fd, void* data, size_t len) {
  const int timeout_ms = receiveTimeoutMs(fd);
  for (;;) {
    // Waiting first keeps the call cancellable; the socket stays blocking
    // for anyone else who uses it.
    int ready = waitFd(fd, POLLIN, timeout_ms);
    // Reports a time-out as a blocking recv with SO_RCVTIMEO would.
    if (ready == 0) errno = EAGAIN;
    if (ready != 1) return -1;
    ssize_t n = ::recv(fd, data, len, MSG_DONTWAIT);
    if (n >= 0) return n;
    // The bytes may be gone by now, for instance to another reader, so wait again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return -1;
  }
}

// Appends to out, whose earlier contents count toward max_bytes. True means end of stream or limit
// reached; on false, the bytes received so far stay in out.
bool recvUntilClose(int fd, std::string* out, size_t max_bytes) {
  std::vector<char> buf(65536);
  while (out->size() < max_bytes) {
    // Never asks for more than is left: with a limit of 70000 and 65536 held, the next read asks
    // for 4464.
    size_t want = max_bytes - out->size();
    if (want > buf.size()) want = buf.size();
    ssize_t n = recvSome(fd, buf.data(), want);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf.data(), static_cast<size_t>(n));
  }
  return true;
}

void closeSocket(int fd) {
  // Lets the -1 of a failed connect be passed in.
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
}  // namespace Quorvane
