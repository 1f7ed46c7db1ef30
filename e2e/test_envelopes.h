#ifndef QUORVANE_E2E_TEST_ENVELOPES_H_
#define QUORVANE_E2E_TEST_ENVELOPES_H_

#include <string>
#include <utility>
#include <vector>

namespace Quorvane {
namespace e2e {

// The port of the tests' own socket service (SocketService); nothing
// listens on kSocketServicePort + 1.
constexpr int kSocketServicePort = 7201;

// Request envelopes for the example services and the tests' own ones.
std::string echoRequest(const std::string& text);
// slowService asked to sleep longer than the header block's ttl; more
// header block elements may be given.
std::string slowRequest(int ttl_seconds, const std::string& more_header = std::string());
// An asynchronous request to slowService that sleeps `seconds` well within
// its ttl and then echoes its Body, which carries text.
std::string asyncSlowRequest(int seconds, const std::string& text);
// A synchronous request to slowService that sleeps `seconds` well within
// its ttl and then echoes its Body, which carries text: a held call.
std::string heldRequest(int seconds, const std::string& text);
// An operation of the tests' socket service description.
std::string socketRequest(const std::string& operation);
std::string missingProgramRequest();
// A poll: the message id in the header block and an empty Body.
std::string pollRequest(const std::string& message_id);
std::string unknownOperationRequest();

// SSML documents of the tests' own services: the socket service, a socket
// service that is down, and a program that does not exist.
std::vector<std::pair<std::string, std::string>> testServiceDescriptions();

}  // namespace e2e
}  // namespace Quorvane

#endif  // QUORVANE_E2E_TEST_ENVELOPES_H_
