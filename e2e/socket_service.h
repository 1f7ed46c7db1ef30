#ifndef QUORVANE_E2E_SOCKET_SERVICE_H_
#define QUORVANE_E2E_SOCKET_SERVICE_H_

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace e2e {

// A small socket service for the end-to-end tests: listens on a port,
// reads one service request (header block and Content-Length bytes) per
// connection, answers with an HTTP-style header and an envelope that
// carries the request's envelope length, and closes the connection.
// Records every request it received. Thread-safe.
class SocketService {
 public:
  explicit SocketService(int port);
  ~SocketService();
  bool ok() const { return fd_.valid(); }

  std::vector<std::string> requests();  // whole requests, header included

  // The answer's Body element for a request envelope of this length.
  static std::string answerMark(size_t envelope_length);

 private:
  void serve(int connection);

  platform::UniqueFd fd_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace e2e
}  // namespace Quorvane

#endif  // QUORVANE_E2E_SOCKET_SERVICE_H_
