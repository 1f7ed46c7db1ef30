#ifndef QUORVANE_LINKKIT_LINKKIT_H_
#define QUORVANE_LINKKIT_LINKKIT_H_

#include <string>

namespace Quorvane {

// The connection library: TCP and standard-output operations used by
// callHub, relayHub and entryGate. Sockets are those of platform/net.h
// (close-on-exec, sends without SIGPIPE); the caller owns the socket that
// openSocket returns and closes it with platform::closeSocket. Blocking
// calls honour the calling thread's CancelToken (platform/cancel.h).
// All functions are thread-safe.

// Opens a TCP connection to host (a host name or a dotted address; its
// first IPv4 address) at port. Returns the connected socket, or -1. A port
// outside 1..65535 fails.
int openSocket(const std::string& host, unsigned int port);

// Sends all of data, looping over partial sends. Returns the number of
// bytes sent, or -1.
int sendSocket(int socket, const std::string& data);

// Receives the peer's complete answer: everything until the peer closes
// the connection. On success data holds every byte received and the
// result is their count (clamped to INT_MAX). On failure the result is -1
// and data is left unchanged.
int recvSocket(int socket, std::string& data);

// The result of the bounded recvSocket for a peer that sent more.
constexpr int kRecvTooLong = -2;

// recvSocket for a peer that is not trusted to stop: at most maxBytes are
// kept. When more arrive, reading stops there, the result is kRecvTooLong
// and data is left unchanged.
int recvSocket(int socket, std::string& data, size_t maxBytes);

// Writes text to standard output as a CGI response. The first call of the
// process carries the CGI header lines: each of its lines goes out ended by
// CR LF, followed by the empty line that ends the header block (unless the
// text already ends with one). Every later call carries body text and goes
// out as text-mode output would: every line feed as CR LF. So a body's
// byte count on the wire is its length plus its number of line feeds.
// Output is written whole, looping over partial writes; a write error
// (the web server went away) drops the rest silently, provided SIGPIPE is
// ignored, as platform::startSocketLibrary() makes it.
void sendStdout(const std::string& data);

namespace linkkit {

// The pieces of sendStdout's framing, exposed for tests.
// Header text with every line ended by CR LF and the closing empty line.
std::string frameCgiHeader(const std::string& header);
// Body text with every line feed written as CR LF.
std::string frameTextBody(const std::string& body);

}  // namespace linkkit
}  // namespace Quorvane

#endif  // QUORVANE_LINKKIT_LINKKIT_H_
