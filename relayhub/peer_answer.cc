/*
 * Judges what an HTTP exchange with the next server means for the relay. readPeerAnswer() on a
 * post's result sends a complete answer on to the overload that weighs status and body, and names
 * every other outcome as a failure; isAcknowledgement() then decides, from that verdict and the
 * road taken, whether the answer is only a receipt. makeNextServerFault() puts such a failure text
 * into a SOAP fault.
 */
#include "relayhub/peer_answer.h"

#include "envelope/fault_message.h"
#include "envelope/header_reader.h"

namespace Quorvane {

namespace {

PeerAnswer failure(const std::string& problem) {
  PeerAnswer answer;
  answer.problem = problem;
  return answer;
}

}  // namespace

std::string crLfToLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the CR of a pair is dropped; the LF is copied in the next round. The bounds check lets
    // a CR at the very end stay.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

PeerAnswer readPeerAnswer(int status, const std::string& body) {
  size_t lt = body.find('<');
  if (lt == std::string::npos) {
    PeerAnswer none = failure("answer without envelope, HTTP status " + std::to_string(status));
    none.acknowledgement = status >= 200 && status <= 299;
    return none;
  }
  PeerAnswer answer;
  answer.envelope = crLfToLf(body.substr(lt));
  // An error status may still carry the peer's own fault, which is passed on; any other body is
  // dropped and only the status is reported.
  if (status < 200 || status > 299) {
    if (!isSoapFaultEnvelope(answer.envelope))
      return failure("HTTP status " + std::to_string(status));
  }
  answer.ok = true;
  return answer;
}

PeerAnswer readPeerAnswer(const HttpPostResult& result) {
  using Outcome = HttpPostResult::Outcome;
  switch (result.outcome) {
    case Outcome::kAnswered:
      return readPeerAnswer(result.status, result.body);
    case Outcome::kRefused:
    case Outcome::kNotConnected:
      return failure("connection refused or host unknown");
    case Outcome::kTooLong:
      return failure("answer longer than " + std::to_string(kPeerAnswerLimit) + " bytes");
    case Outcome::kShort:
      return failure("answer shorter than its Content-Length (" + std::to_string(result.received) +
                     " of " + std::to_string(result.announced) + " bytes), HTTP status " +
                     std::to_string(result.status));
    case Outcome::kEmpty:
      return failure("empty answer");
    case Outcome::kNoHeader:
      return failure("answer without HTTP header");
    case Outcome::kBadHeader:
      return failure("answer without HTTP status line");
    case Outcome::kCancelled:
      return failure("no answer in time");
    case Outcome::kBroken:
      break;
  }
  return failure("connection broken");
}

bool isAcknowledgement(const PeerAnswer& answer, bool backwarding,
                       const std::string& async_msg_id) {
  // No text is compared here: a 2xx without an envelope counts on the backward road or for an
  // asynchronous request, whatever its words.
  if (answer.acknowledgement) return backwarding || !async_msg_id.empty();
  if (!answer.ok || async_msg_id.empty()) return false;
  const ParsedEnvelope parsed(answer.envelope);
  bool receipt = false;
  isItMsgID(parsed, receipt);
  // Both must hold: the same id with a filled Body is a real answer, and an empty receipt for
  // another id does not belong to this request.
  return receipt && getMsgIDContent(parsed) == async_msg_id;
}

std::string makeNextServerFault(const std::string& serverUrl, const std::string& problem) {
  return createSOAPFaultMessage("SOAP-ENV:Server.NextServerFailed",
                                "next server gave no usable answer", "",
                                "next server " + serverUrl + ": " + problem);
}

}  // namespace Quorvane
