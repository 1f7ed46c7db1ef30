#ifndef QUORVANE_PLATFORM_NET_H_
#define QUORVANE_PLATFORM_NET_H_

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace Quorvane {
namespace platform {

// TCP sockets over POSIX, in place of Winsock 1.1. Every socket is
// close-on-exec; every send uses MSG_NOSIGNAL (a peer that went away gives
// -1, never SIGPIPE). Blocking calls honour the calling thread's
// CancelToken (platform/cancel.h). All functions are thread-safe.

// Starting the socket library cannot fail here; kept so callers keep the
// code path (and the failure line) of the original design. Also makes the
// process ignore SIGPIPE.
bool startSocketLibrary();

// The backlog of every listener: a burst of concurrent requests must not lose
// connections to an overflowing accept queue.
const int kListenBacklog = SOMAXCONN;

// The outcome of listenTcp.
enum class ListenResult { kOk, kBindFailed, kListenFailed };

// Creates an IPv4 stream socket bound to all interfaces at port (low 16
// bits used), with SO_REUSEADDR (never SO_REUSEPORT), listening with
// backlog. On success *fd holds the socket.
ListenResult listenTcp(int port, int backlog, int* fd);

// accept4 with SOCK_CLOEXEC. Returns the new socket or -1.
int acceptConnection(int listen_fd);

// Whether the connected socket's peer is in 127.0.0.0/8 or is the socket's
// own local address. Listeners close any other connection at once: the
// channel and keeper protocols carry no authentication.
bool isLocalPeer(int fd);

// The peer address of a connected IPv4 socket as dotted text ("" when
// unknown); for log lines.
std::string peerAddress(int fd);

// The machine's own host name (gethostname); "" on failure.
std::string ownHostName();

// The canonical name of host (getaddrinfo, AI_CANONNAME); host itself when
// it cannot be resolved or has no canonical name.
std::string canonicalHostName(const std::string& host);

// The first IPv4 address of the machine's own host name (gethostname, then
// getaddrinfo), as dotted text; "" when it cannot be resolved.
std::string ownHostAddress();

// canonicalHostName and ownHostAddress remember their last answer for the
// same name for kNameLookupKeepMs: the server asks them many times per
// request, and a lookup reads the resolver's files (or asks a name server)
// every time. Failed lookups are not remembered.
constexpr long long kNameLookupKeepMs = 10000;

// Whether host (a name or an address literal, IPv4 or IPv6) resolves to an
// address of this machine: a loopback address or one on any of its
// interfaces. False when it does not resolve. May block while a name is
// looked up.
bool hostIsThisMachine(const std::string& host);

// Connects a new TCP socket to the IPv4 address text and port. Returns the
// socket or -1.
int connectTcp(const std::string& ipv4_address, int port);

// Resolves host (a name or dotted address, first IPv4 address) and connects
// to port. Returns the socket or -1.
int connectHost(const std::string& host, int port);

// Connects to port on ownHostAddress(). Returns the socket or -1.
int connectOwnHost(int port);

// One send of at most len bytes (MSG_NOSIGNAL). Returns what send returned.
ssize_t sendSome(int fd, const void* data, size_t len);

// Sends all len bytes, looping over partial sends. Returns len or -1.
ssize_t sendAll(int fd, const void* data, size_t len);

// One receive of at most len bytes. Returns what recv returned (0: peer
// closed). A socket given a receive time-out (setReceiveTimeout) gives -1
// with errno EAGAIN once that long has passed without data.
ssize_t recvSome(int fd, void* data, size_t len);

// Bounds every later wait of recvSome on fd to timeout_ms (SO_RCVTIMEO).
// Listeners give it to the connections they serve, whose peers owe their
// messages at once. False when the option cannot be set.
bool setReceiveTimeout(int fd, int timeout_ms);

// Makes a reset, not an orderly end, of the socket's close (SO_LINGER with
// no time), so that the peer's next read fails. False when the option
// cannot be set.
bool resetOnClose(int fd);

// Makes every later call on fd return at once instead of waiting (such as
// an accept with no connection pending: -1, EAGAIN). False on failure.
bool setNonBlocking(int fd);

// Waits until one of the count sockets in fds has what its events ask
// for, or timeout_ms has passed (-1: no end); what each had is in its
// revents. What poll(2) returned: how many had something, 0 at the time's
// end, -1 (errno set) on an error or a signal (EINTR).
int pollSockets(struct pollfd* fds, size_t count, int timeout_ms);

// Receives until the peer closes or max_bytes have arrived. Returns false
// on a receive error.
bool recvUntilClose(int fd, std::string* out, size_t max_bytes);

// Closes a socket (a handle < 0 is ignored).
void closeSocket(int fd);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_NET_H_
