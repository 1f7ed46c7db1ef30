/*
 * Turns the platform layer's socket results into plain ints, byte counts clamped to INT_MAX, and
 * frames text for standard output. The unlimited receive runs through the bounded one, which
 * collects into a local string and swaps it in on success. Output shares one flag under one mutex:
 * the first text gets header framing, later text body framing.
 */
#include "linkkit/linkkit.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "platform/file_util.h"
#include "platform/line_ends.h"
#include "platform/net.h"

namespace Quorvane {

int openSocket(const std::string& host, unsigned int port) {
  if (port == 0 || port > 65535 || host.empty()) return -1;
  int fd = platform::connectHost(host, static_cast<int>(port));
  return fd < 0 ? -1 : fd;
}

int sendSocket(int socket, const std::string& data) {
  if (socket < 0) return -1;
  if (data.empty()) return 0;
  ssize_t sent = platform::sendAll(socket, data.data(), data.size());
  if (sent < 0) return -1;
  return sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
}

int recvSocket(int socket, std::string& data) {
  // No cap: an answer may be of any size, and the caller's watchdog bounds
  // how long a peer may keep sending.
  return recvSocket(socket, data, std::string().max_size());
}

int recvSocket(int socket, std::string& data, size_t maxBytes) {
  if (socket < 0) return -1;
  std::string received;
  // One byte over the limit tells an answer of exactly the limit from a longer one: with maxBytes
  // 10, keep is 11, and 11 bytes received give kRecvTooLong.
  const size_t keep = maxBytes < received.max_size() ? maxBytes + 1 : maxBytes;
  if (!platform::recvUntilClose(socket, &received, keep)) return -1;
  if (received.size() > maxBytes) return kRecvTooLong;
  data.swap(received);
  return data.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(data.size());
}

namespace linkkit {

std::string frameCgiHeader(const std::string& header) {
  std::string out;
  out.reserve(header.size() + header.size() / 16 + 4);
  for (size_t i = 0; i < header.size(); ++i) {
    char c = header[i];
    if (c == '\n' && (i == 0 || header[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
  }
  if (!out.empty() && out.back() != '\n') out.append("\r\n");
  static const char kEnd[] = "\r\n\r\n";
  // "A: b" became "A: b\r\n" above and gains the empty line here; "A: b\n\n" already ends in kEnd
  // and stays. Empty text yields a lone CR LF.
  if (out.size() < 4 || out.compare(out.size() - 4, 4, kEnd) != 0) {
    out.append("\r\n");
  }
  return out;
}

std::string frameTextBody(const std::string& body) { return platform::withCrLf(body); }

}  // namespace linkkit

namespace {

std::mutex stdout_mutex;
bool header_sent = false;  // guarded by stdout_mutex

}  // namespace

void sendStdout(const std::string& data) {
  // Held through the write, so no body text can overtake the header or mix with another thread's
  // text.
  std::lock_guard<std::mutex> lock(stdout_mutex);
  if (!header_sent) {
    header_sent = true;
    platform::writeAll(STDOUT_FILENO, linkkit::frameCgiHeader(data));
  } else {
    platform::writeAll(STDOUT_FILENO, linkkit::frameTextBody(data));
  }
}

}  // namespace Quorvane
