#ifndef QUORVANE_RELAYHUB_PEER_ANSWER_H_
#define QUORVANE_RELAYHUB_PEER_ANSWER_H_

#include <cstddef>
#include <string>

#include "relayhub/http_post.h"

namespace Quorvane {

// What the next server's HTTP answer means for the relay. The answer is
// taken as an envelope when its status is 2xx and its body holds a "<",
// or when its status is any other and its body is a SOAP Fault envelope;
// everything else (an error page, a body without "<", and every exchange
// that brought no complete answer: no status line, a body shorter than
// its Content-Length, a refused or broken connection) is a failure that
// the relay reports as a fault of its own. The envelope comes with the
// peer's CR LF line ends turned back into LF, so that a hop does not
// change its bytes once the local entryGate frames it again.
//
// Stateless and thread-safe.

// The most the relay reads of one answer.
constexpr size_t kPeerAnswerLimit = 8u * 1024u * 1024u;

struct PeerAnswer {
  bool ok = false;
  std::string envelope;  // when ok: the body from its first "<"
  std::string problem;   // when not ok: what was wrong, for the fault
  // A 2xx whose complete body holds no "<": the plain "success" that a
  // server answers for an answer sent back to it. No envelope, but no
  // failure on that road either.
  bool acknowledgement = false;
};

// The meaning of a complete answer: its HTTP status and its whole body.
PeerAnswer readPeerAnswer(int status, const std::string& body);

// The meaning of a post's result: readPeerAnswer for a complete answer,
// else the failure, named for the fault. A cancelled post is a failure
// too; the relay answers it with its Timeout fault.
PeerAnswer readPeerAnswer(const HttpPostResult& result);

// Whether the next server's answer only acknowledges what it was given, so
// that nothing of it is stored as an answer: on the backward road
// (backwarding) its plain "success"; for a forwarded asynchronous request
// (async_msg_id its message id, else "") its receipt, an envelope with that
// message id and an empty Body, or the bare id that older servers answer.
bool isAcknowledgement(const PeerAnswer& answer, bool backwarding, const std::string& async_msg_id);

// The relay's fault for a next server that gave no usable answer: it names
// the server's URL and the failure in its detail.
std::string makeNextServerFault(const std::string& serverUrl, const std::string& problem);

// Text with every CR LF pair as a single LF.
std::string crLfToLf(const std::string& text);

}  // namespace Quorvane

#endif  // QUORVANE_RELAYHUB_PEER_ANSWER_H_
