#ifndef QUORVANE_RELAYHUB_HTTP_POST_H_
#define QUORVANE_RELAYHUB_HTTP_POST_H_

#include <cstddef>
#include <string>

namespace Quorvane {

// How one POST to another server ended.
struct HttpPostResult {
  enum class Outcome {
    kAnswered,      // a complete answer: status and body
    kRefused,       // the target was refused before anything was sent
    kNotConnected,  // host unknown or connection refused
    kTooLong,       // the body went past the limit; reading stopped there
    kShort,         // the connection ended before the body's announced length
    kEmpty,         // the connection ended without a byte of answer
    kNoHeader,      // bytes without an HTTP status line in front
    kBadHeader,     // a status line or header block that is not HTTP's
    kCancelled,     // the calling thread's cancel token fired
    kBroken,        // any other failure of the connection
  };
  Outcome outcome = Outcome::kBroken;
  int status = 0;            // the HTTP status, when one was read
  std::string body;          // kAnswered: the whole body, any framing undone
  size_t received = 0;       // body bytes that arrived
  long long announced = -1;  // the Content-Length, -1 when none was given
  std::string error;         // what went wrong, for the log
};

// One HTTP/1.1 POST through libcurl, the only code of the server that
// reaches libcurl. The request carries Host, "Content-Type: text/xml;
// charset=UTF-8", "SOAPAction: \"<action>\"" and Content-Length, lines
// ended by CR LF, and no Expect (the body follows at once); a redirect is
// an answer like any other, not followed, and no proxy is taken from the
// environment; like the rest of the server it speaks IPv4 only. The
// answer is read in whatever framing the server chooses
// (Content-Length, chunked, or up to the close), its body at most `limit`
// bytes.
//
// A post runs on the calling thread and ends at once when that thread's
// cancel token (platform/cancel.h) fires, as every blocking platform call
// does, so a watchdog bounds it.
//
// Thread-safety: one object per thread; any number of threads may post at
// once (libcurl's global set-up is done once per process).
class HttpPost {
 public:
  // host: a name or a dotted address; path: the request target.
  HttpPost(const std::string& host, unsigned int port, const std::string& path);
  HttpPost(const HttpPost&) = delete;
  HttpPost& operator=(const HttpPost&) = delete;

  HttpPostResult post(const std::string& body, const std::string& soap_action, size_t limit) const;

 private:
  std::string host_;
  unsigned int port_;
  std::string path_;
};

}  // namespace Quorvane

#endif  // QUORVANE_RELAYHUB_HTTP_POST_H_
