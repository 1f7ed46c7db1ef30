/*
 * Cuts a raw HTTP answer into status line, header and body, and sorts it into an envelope, a plain
 * acknowledgement or a named problem. The checks run in order, from the header's end over the
 * status and Content-Length to the first "<", and the first that fails settles the problem text.
 * The status class is judged last, so an error status can still bring a fault envelope through.
 * makeNextServerFault wraps such a problem text into a SOAP fault.
 */
#include "relayhub/peer_answer.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "envelope/fault_message.h"
#include "envelope/header_reader.h"

namespace Quorvane {

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

PeerAnswer failure(const std::string& problem) {
  PeerAnswer answer;
  answer.problem = problem;
  return answer;
}

// The status code of an "HTTP/x.y NNN ..." line, -1 when it is none.
int statusOf(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return -1;
  size_t space = line.find(' ');
  // Three characters must follow the space: in "HTTP/1.0 200" the space is at 8 and the size is
  // 12, which just passes.
  if (space == std::string::npos || space + 4 > line.size()) return -1;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  }
  // A fourth digit is refused here. The CR is allowed because the caller cuts the line at its LF.
  if (space + 4 < line.size() && line[space + 4] != ' ' && line[space + 4] != '\r') return -1;
  return std::atoi(line.c_str() + space + 1);
}

}  // namespace

std::string crLfToLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

PeerAnswer readPeerAnswer(const std::string& raw) {
  size_t head_end = raw.find("\r\n\r\n");
  size_t body_start = head_end == std::string::npos ? std::string::npos : head_end + 4;
  size_t lf_end = raw.find("\n\n");
  // The earlier blank line ends the header, so a blank line inside the body can't move the split.
  if (lf_end != std::string::npos && (head_end == std::string::npos || lf_end < head_end)) {
    head_end = lf_end;
    body_start = lf_end + 2;
  }
  if (raw.empty()) return failure("empty answer");
  if (head_end == std::string::npos) return failure("answer without HTTP header");
  const std::string head = raw.substr(0, head_end);
  const int status = statusOf(head.substr(0, head.find('\n')));
  if (status < 0) return failure("answer without HTTP status line");

  std::string body = raw.substr(body_start);
  // Starting at the first LF skips the status line.
  size_t line_start = head.find('\n');
  while (line_start != std::string::npos) {
    size_t next = head.find('\n', line_start + 1);
    std::string line = head.substr(
        line_start + 1, next == std::string::npos ? std::string::npos : next - line_start - 1);
    line_start = next;
    if (lowerCase(line.substr(0, 15)) != "content-length:") continue;
    const char* digits = line.c_str() + 15;
    while (*digits == ' ' || *digits == '\t') ++digits;
    char* end = nullptr;
    unsigned long long length = std::strtoull(digits, &end, 10);
    if (end == digits) return failure("answer with a bad Content-Length");
    // This must come before resize, which would otherwise pad a short body with zero bytes instead
    // of cutting a long one.
    if (body.size() < length) {
      return failure("answer shorter than its Content-Length (" + std::to_string(body.size()) +
                     " of " + std::to_string(length) + " bytes), HTTP status " +
                     std::to_string(status));
    }
    body.resize(static_cast<size_t>(length));
    // The first Content-Length decides; later ones aren't looked at.
    break;
  }

  // The search runs on the cut body, so a "<" past the Content-Length doesn't count.
  size_t lt = body.find('<');
  if (lt == std::string::npos) {
    PeerAnswer none = failure("answer without envelope, HTTP status " + std::to_string(status));
    none.acknowledgement = status >= 200 && status <= 299;
    return none;
  }
  PeerAnswer answer;
  answer.envelope = crLfToLf(body.substr(lt));
  if (status < 200 || status > 299) {
    if (!isSoapFaultEnvelope(answer.envelope))
      return failure("HTTP status " + std::to_string(status));
  }
  answer.ok = true;
  return answer;
}

std::string makeNextServerFault(const std::string& serverUrl, const std::string& problem) {
  return createSOAPFaultMessage("SOAP-ENV:Server.NextServerFailed",
                                "next server gave no usable answer", "",
                                "next server " + serverUrl + ": " + problem);
}

}  // namespace Quorvane
