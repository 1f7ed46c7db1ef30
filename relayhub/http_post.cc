/*
 * Sends one HTTP POST by driving a libcurl easy handle through a multi handle, so that the wait
 * for the network can watch the calling thread's cancel token as well. post() checks the target,
 * sets the options and hands over to runTransfer(); meanwhile writeBody() fills the result's body
 * through a Sink, and outcomeOf() then turns libcurl's code into an Outcome. The body is handed
 * back only with a complete answer; every other ending leaves it empty.
 */
#include "relayhub/http_post.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/cancel.h"

namespace Quorvane {

namespace {

void globalInitOnce() {
  // curl_global_init is not safe to run on two threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host that libcurl's URL parser takes as nothing but a host: a name or
// a dotted address (so "user@other" or "a/b" cannot redirect the post).
bool isPlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    // The cast is needed because isalnum is undefined for negative values. A colon fails too, so
    // the host cannot bring a port of its own and an IPv6 literal is not accepted.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

// Keeps CR and LF out of the request line and the SOAPAction header, where they would start a
// header line of their own. Without the cast, bytes from 0x80 up could be negative chars and count
// as below 0x20.
bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

struct Sink {
  std::string* body;
  size_t limit;
  size_t received = 0;
  bool too_long = false;
};

// libcurl's write callback; returning anything but n stops the transfer. A chunk is taken whole or
// not at all: with limit 1024 and 1000 bytes held, 24 more fit and 25 set too_long.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  sink->received += n;
  if (sink->body->size() + n > sink->limit) {
    sink->too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Runs the transfer under the calling thread's cancel token: the token's
// descriptor is one more thing the wait watches. False when the token
// fired; otherwise true, with the transfer's own result in *code.
bool runTransfer(CURLM* multi, CURL* easy, CURLcode* code) {
  platform::CancelToken* token = platform::CancelToken::current();
  curl_waitfd cancel = {};
  if (token != nullptr) {
    cancel.fd = token->fd();
    cancel.events = CURL_WAIT_POLLIN;
  }
  // The return value true means only "not cancelled"; the failed set-up reaches the caller through
  // *code and becomes kBroken.
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    *code = CURLE_FAILED_INIT;
    return true;
  }
  bool cancelled = false;
  int running = 1;
  while (running > 0) {
    // Looked at before each step, so a token that fired before the start ends the job before
    // anything is sent.
    if (token != nullptr && token->fired()) {
      cancelled = true;
      break;
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    if (curl_multi_poll(multi, token != nullptr ? &cancel : nullptr, token != nullptr ? 1 : 0, 1000,
                        nullptr) != CURLM_OK) {
      break;
    }
  }
  *code = CURLE_RECV_ERROR;
  // *code keeps CURLE_RECV_ERROR unless a finished message for this handle turns up, so a loop
  // left early by a failing multi call ends as kBroken.
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) *code = message->data.result;
  }
  // Needed before the clean-up: post()'s unique_ptrs are destroyed in reverse order, the multi
  // handle before the easy one.
  curl_multi_remove_handle(multi, easy);
  return !cancelled;
}

HttpPostResult::Outcome outcomeOf(CURLcode code, const Sink& sink, const char* error) {
  using Outcome = HttpPostResult::Outcome;
  switch (code) {
    case CURLE_OK:
      return Outcome::kAnswered;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Outcome::kNotConnected;
    case CURLE_WRITE_ERROR:
      return sink.too_long ? Outcome::kTooLong : Outcome::kBroken;
    case CURLE_PARTIAL_FILE:
      return Outcome::kShort;
    case CURLE_GOT_NOTHING:
      return Outcome::kEmpty;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A body alone (what HTTP/0.9 was) or a status line of no HTTP
      // version: only libcurl's text tells them apart.
      return std::strstr(error, "HTTP/0.9") != nullptr ? Outcome::kNoHeader : Outcome::kBadHeader;
    case CURLE_WEIRD_SERVER_REPLY:
      return Outcome::kBadHeader;
    default:
      return Outcome::kBroken;
  }
}

}  // namespace

HttpPost::HttpPost(const std::string& host, unsigned int port, const std::string& path)
    : host_(host), port_(port), path_(path) {}

HttpPostResult HttpPost::post(const std::string& body, const std::string& soap_action,
                              size_t limit) const {
  HttpPostResult result;
  // Runs before any libcurl call, so a refused target causes no traffic. A space in the path would
  // split the request line.
  if (!isPlainHost(host_) || port_ < 1 || port_ > 65535 || path_.empty() || path_[0] != '/' ||
      hasControlCharacter(path_) || path_.find(' ') != std::string::npos ||
      hasControlCharacter(soap_action)) {
    result.outcome = HttpPostResult::Outcome::kRefused;
    result.error = "target or SOAPAction refused";
    return result;
  }
  globalInitOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // A name with nothing after its colon tells libcurl to leave that header out, here Expect and
  // Accept.
  for (const std::string& line :
       {std::string("Content-Type: text/xml; charset=UTF-8"), "SOAPAction: \"" + soap_action + "\"",
        std::string("Expect:"), std::string("Accept:")}) {
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (more == nullptr) break;
    // curl_slist_append returns the head of the list, which is the same pointer once the list is
    // not empty; without release(), reset() would free the list it has just taken.
    headers.release();
    headers.reset(more);
  }
  if (!easy || !multi || !headers) {
    result.error = "libcurl could not be set up";
    return result;
  }
  const std::string url = "http://" + host_ + ":" + std::to_string(port_) + path_;
  char error[CURL_ERROR_SIZE] = "";
  Sink sink{&result.body, limit};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // never one from the environment
  curl_easy_setopt(e, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));  // IPv4 only
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl keeps only the pointer, so body must live until the transfer ends; the explicit size
  // below lets it hold zero bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);

  CURLcode code = CURLE_OK;
  if (!runTransfer(multi.get(), e, &code)) {
    result.outcome = HttpPostResult::Outcome::kCancelled;
    result.body.clear();
    return result;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t announced = -1;
  curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  result.status = static_cast<int>(status);
  result.announced = static_cast<long long>(announced);
  result.received = sink.received;
  result.outcome = outcomeOf(code, sink, error);
  if (result.outcome != HttpPostResult::Outcome::kAnswered) {
    result.body.clear();
    result.error = error[0] != '\0' ? error : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace Quorvane
