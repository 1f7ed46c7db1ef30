/*
 * Builds the tests' SOAP requests as text, and the SSML documents that describe the tests' own
 * services. The request functions hand their header block elements and Body content to envelope(),
 * which wraps both. Requests and descriptions are tied together by the namespace constants and the
 * operation names, so these must change together. Texts and operation names are inserted unescaped
 * and have to be valid XML where they land.
 */
#include "e2e/test_envelopes.h"

namespace Quorvane {
namespace e2e {

namespace {

const char kEchoNs[] = "urn:quorvane:examples:echo";
const char kSlowNs[] = "urn:quorvane:examples:slow";
const char kTestNs[] = "urn:quorvane:test:socket";
const char kMissingNs[] = "urn:quorvane:test:missing";

// An empty header_block leaves out the whole SOAP Header element, so the server sees a request
// without a header block.
std::string envelope(const std::string& header_block, const std::string& body) {
  std::string header;
  if (!header_block.empty()) {
    header =
        "<SOAP-ENV:Header>\n<qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">" +
        header_block + "</qh:quorvane-header-block>\n</SOAP-ENV:Header>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n" +
         header + "<SOAP-ENV:Body>\n" + body + "\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

}  // namespace

std::string pollRequest(const std::string& message_id) {
  return envelope("<message_id>" + message_id + "</message_id>", "");
}

std::string echoRequest(const std::string& text) {
  return envelope(
      "", std::string("<m:echo xmlns:m=\"") + kEchoNs + "\"><text>" + text + "</text></m:echo>");
}

// more_header goes before the ttl in the same header block. The sleep is the ttl plus 5 seconds:
// slowRequest(3) sends a ttl of 3 and asks for 8, so the ttl runs out first.
std::string slowRequest(int ttl_seconds, const std::string& more_header) {
  return envelope(more_header + "<ttl type=\"second\">" + std::to_string(ttl_seconds) + "</ttl>",
                  std::string("<m:slow xmlns:m=\"") + kSlowNs + "\"><seconds>" +
                      std::to_string(ttl_seconds + 5) + "</seconds></m:slow>");
}

// The ttl leaves 120 seconds beyond the sleep: 10 seconds of sleep go out with a ttl of 130.
std::string asyncSlowRequest(int seconds, const std::string& text) {
  return envelope(
      "<async>true</async><ttl type=\"second\">" + std::to_string(seconds + 120) + "</ttl>",
      std::string("<m:slow xmlns:m=\"") + kSlowNs + "\"><seconds>" + std::to_string(seconds) +
          "</seconds><text>" + text + "</text></m:slow>");
}

// Without an async element the caller waits for the answer; the ttl exceeds the sleep by 60
// seconds.
std::string heldRequest(int seconds, const std::string& text) {
  return envelope("<ttl type=\"second\">" + std::to_string(seconds + 60) + "</ttl>",
                  std::string("<m:slow xmlns:m=\"") + kSlowNs + "\"><seconds>" +
                      std::to_string(seconds) + "</seconds><text>" + text + "</text></m:slow>");
}

// The operation becomes the name of the Body's element. socketCall and socketDown are the two that
// test-socket.ssml lists.
std::string socketRequest(const std::string& operation) {
  return envelope("", "<m:" + operation + " xmlns:m=\"" + kTestNs +
                          "\"><text>over TCP</text></m:" + operation + ">");
}

std::string missingProgramRequest() {
  return envelope("", std::string("<m:missingProgram xmlns:m=\"") + kMissingNs +
                          "\"><text>x</text></m:missingProgram>");
}

// The namespace is the echo service's own, so the operation name is the part that cannot be
// matched.
std::string unknownOperationRequest() {
  return envelope("", std::string("<m:noSuchOperation xmlns:m=\"") + kEchoNs +
                          "\"><text>x</text></m:noSuchOperation>");
}

// Returns pairs of file name and document text. An operation's type attribute selects the
// connection of the same name.
std::vector<std::pair<std::string, std::string>> testServiceDescriptions() {
  const std::string port = std::to_string(kSocketServicePort);
  // With port 7201 this is 7202, where nothing listens, so connecting for socketDown fails.
  const std::string down = std::to_string(kSocketServicePort + 1);
  return {
      {"test-socket.ssml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SSML>\n  <service nsuri=\"") +
           kTestNs +
           "\">\n"
           "    <operation type=\"testSocket\">socketCall</operation>\n"
           "    <operation type=\"testSocketDown\">socketDown</operation>\n"
           "    <connection name=\"testSocket\">\n"
           "      <synchronizedTTL>20</synchronizedTTL>\n"
           "      <asynchronizedTTL>20</asynchronizedTTL>\n"
           "      <Socket hostname=\"127.0.0.1\" port=\"" +
           port +
           "\"/>\n"
           "    </connection>\n"
           "    <connection name=\"testSocketDown\">\n"
           "      <synchronizedTTL>20</synchronizedTTL>\n"
           "      <Socket hostname=\"127.0.0.1\" port=\"" +
           down +
           "\"/>\n"
           "    </connection>\n"
           "  </service>\n</SSML>\n"},
      {"test-missing.ssml",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SSML>\n  <service nsuri=\"") +
           kMissingNs +
           "\">\n"
           "    <operation type=\"testMissing\">missingProgram</operation>\n"
           "    <connection name=\"testMissing\">\n"
           "      <synchronizedTTL>20</synchronizedTTL>\n"
           "      <StdIO><exec prog=\"/nonexistent/quorvane-service --flag\"/></StdIO>\n"
           "    </connection>\n"
           "  </service>\n</SSML>\n"},
  };
}

}  // namespace e2e
}  // namespace Quorvane
