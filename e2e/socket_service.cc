/*
 * Runs a loopback TCP service on one background thread. The constructor binds, listens and starts
 * the thread, which accepts a connection, passes it to serve() and closes it before accepting the
 * next. serve() reads a request, records it under mu_ and answers with the size of the envelope it
 * read. The destructor shuts the listening socket down so that accept4 fails and the thread can be
 * joined.
 */
#include "e2e/socket_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace Quorvane {
namespace e2e {

SocketService::SocketService(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  int one = 1;
  setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd_.get(), 16) != 0) {
    // An invalid fd_ makes ok() false and lets the destructor return early, as no thread was
    // started that it could join.
    fd_.reset();
    return;
  }
  // The thread keeps the number of its own: fd_ is not read from it.
  const int listen_fd = fd_.get();
  thread_ = std::thread([this, listen_fd] {
    for (;;) {
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      serve(c);
      close(c);
    }
  });
}

SocketService::~SocketService() {
  if (!fd_.valid()) return;
  // Closed only once the thread has left accept: the number could
  // otherwise be reused by another socket while it still waits on it.
  shutdown(fd_.get(), SHUT_RDWR);
  thread_.join();
  fd_.reset();
}

std::vector<std::string> SocketService::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::string SocketService::answerMark(size_t envelope_length) {
  return "<m:socketResponse xmlns:m=\"urn:quorvane:test:socket\"><received>" +
         std::to_string(envelope_length) + "</received></m:socketResponse>";
}

void SocketService::serve(int connection) {
  std::string request;
  char buffer[4096];
  size_t wanted = std::string::npos;
  while (wanted == std::string::npos || request.size() < wanted) {
    ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, n);
    size_t end = request.find("\r\n\r\n");
    if (wanted == std::string::npos && end != std::string::npos) {
      size_t length_at = request.find("\r\nContent-Length:");
      // 17 is the length of CR LF, the header name and its colon. Without the header, length_at is
      // npos, which is not below end, so the length is 0. With end at 100 and a length of 50,
      // wanted becomes 154.
      long length = length_at < end ? std::atol(request.c_str() + length_at + 17) : 0;
      wanted = end + 4 + static_cast<size_t>(length);
    }
  }
  size_t body = request.find("\r\n\r\n");
  size_t envelope_length = body == std::string::npos ? 0 : request.size() - body - 4;
  {
    // Recorded before the answer is sent, so a client that holds its answer finds its request in
    // requests().
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(request);
  }
  std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "<SOAP-ENV:Body>" +
      answerMark(envelope_length) +
      "</SOAP-ENV:Body>\n"
      "</SOAP-ENV:Envelope>\n";
  std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"UTF-8\"\r\n"
      "Content-Length: " +
      std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
  size_t done = 0;
  while (done < answer.size()) {
    // MSG_NOSIGNAL turns a connection closed by the client into an error return; SIGPIPE would end
    // the whole test process.
    ssize_t n = send(connection, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace e2e
}  // namespace Quorvane
