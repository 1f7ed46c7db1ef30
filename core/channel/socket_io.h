#ifndef QUORVANE_CORE_CHANNEL_SOCKET_IO_H_
#define QUORVANE_CORE_CHANNEL_SOCKET_IO_H_

#include <string>

namespace Quorvane {

// One control message over a connected TCP socket. No framing: a message is
// what one receive returns (at most kMaxMessage bytes), so every writer
// sends each message whole and short. Both honour the calling thread's
// cancel token. Neither closes the socket. Thread-safe (no state).

inline constexpr int kMaxMessage = 4096;

// One receive of at most kMaxMessage bytes into *text, cut at the first NUL.
// Returns the text's length, 0 when the peer closed (or sent nothing), -1 on
// a receive error (one error line; text empty).
int read(int socket, std::string& text);

// Sends the whole text. Returns its length, 0 for an empty text, -1 on a
// send error (one error line).
int write(int socket, const std::string& text);

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_SOCKET_IO_H_
