/*
 * Builds a SOAP answer that repeats the request's Body and runs an example service from its
 * command line. A main parses its switches with parseServiceOptions and passes the result to
 * runExampleService, whose registered handler calls makeEchoAnswer for the request. Basekit codes
 * travel up as rc, with zero meaning success.
 */
#include "examples/services/echo_answer.h"

#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace Quorvane {
namespace examples {

namespace {

const char kAnswerOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";
const char kAnswerClose[] = "</SOAP-ENV:Envelope>\n";

}  // namespace

int makeEchoAnswer(QuorvaneEnvelope request, QuorvaneEnvelope* answer) {
  QuorvaneByteArray body = nullptr;
  QuorvaneByteArray text = nullptr;
  // After the first failure rc stays nonzero, so the remaining steps are skipped and that code is
  // returned, while both releases still run.
  int rc = QuorvaneByteArrayCreate(&body);
  if (rc == 0) rc = QuorvaneByteArrayCreate(&text);
  // The canonical Body carries every namespace it uses, so it stands in a
  // new envelope unchanged.
  if (rc == 0) rc = QuorvaneEnvelopeGetBodyCharEncodingString(request, "UTF-8", body);
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (rc == 0) rc = QuorvaneByteArrayGetBeginSizeConst(body, &data, &size);
  if (rc == 0) rc = QuorvaneByteArraySetData(text, kAnswerOpen, std::strlen(kAnswerOpen));
  // data came from body, so body is released only once its bytes are in text.
  if (rc == 0) rc = QuorvaneByteArrayAppend(text, data, size);
  if (rc == 0) rc = QuorvaneByteArrayAppend(text, kAnswerClose, std::strlen(kAnswerClose));
  if (rc == 0) rc = QuorvaneEnvelopeCreateCharEncoding("UTF-8", text, answer);
  QuorvaneByteArrayRelease(body);
  QuorvaneByteArrayRelease(text);
  return rc;
}

ServiceOptions parseServiceOptions(int argc, char** argv) {
  ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--cgi") {
      options.cgi = true;
    } else if (arg == "--loop") {
      options.loop = true;
    } else {
      options.args.push_back(arg);
    }
  }
  return options;
}

int runExampleService(const char* name, const ServiceOptions& options, QuorvaneServiceFunc handler,
                      void* user_data) {
  QuorvaneService service = nullptr;
  // Transport and loop flag are independent: "--cgi --loop" asks for "cgi" together with 1.
  int rc =
      QuorvaneServiceCreateMB(&service, name, options.cgi ? "cgi" : "stdio", options.loop ? 1 : 0);
  if (rc == 0) rc = QuorvaneServiceRegisterMB(service, nullptr, handler, user_data);
  if (rc == 0) {
    rc = QuorvaneServiceRun(service);
    // The end of the input is how a looping run normally ends.
    if (options.loop && rc == QUORVANE_ERR_END_OF_STREAM) rc = 0;
  }
  QuorvaneServiceRelease(service);
  if (rc != 0) {
    char code[16];
    // Eight hex digits and the terminator fit in 16 bytes; the unsigned cast prints -1 as
    // ffffffff.
    std::snprintf(code, sizeof(code), "%08x", static_cast<unsigned int>(rc));
    platform::errLine(std::string(name) + ": service run failed, code " + code);
    return 1;
  }
  return 0;
}

}  // namespace examples
}  // namespace Quorvane
