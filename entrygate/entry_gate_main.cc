// entryGate: the CGI program that a web server runs once per POST. It
// stores the body in the spool, hands its id to frontHub and writes the
// answer envelope back as the CGI response. Its log lines go to standard
// error, which the web server keeps.

#include <memory>
#include <string>

#include "core/config/conf_text.h"
#include "entrygate/cgi_response.h"
#include "envelope/charset/charset.h"
#include "envelope/element_bounds.h"
#include "envelope/fault_message.h"
#include "platform/log.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/spooltext/spool_text.h"

namespace {

int runEntryGate() {
  using namespace Quorvane;
  std::string body;
  int length = recvStdinCGI(body);
  if (length < 0) {
    platform::errLine("TRANS IF: recvStdinCGI failed");
    return 1;
  }
  if (length > kCgiBodyLimit) {
    writeResponse(makeLimitSizeOverMessage());
    return 0;
  }
  // Refused before the server sees it: a parse of such a body is quadratic.
  if (!withinElementBounds(body)) {
    platform::errLine("TRANS IF: request refused, too many attributes on one element");
    writeResponse(makeInvalidRequestMessage());
    return 0;
  }

  ChannelCall call(std::unique_ptr<ChannelSelector>(new MsgDrvChnlSelector()));
  if (!call.open()) {
    platform::errLine("TRANS_IF: open failed");
    return 1;
  }

  // One setting: read without an XML library, which would cost more to
  // load than this whole program.
  std::string spool;
  if (!ConfText::soapMessageSpoolPath(&spool)) return 1;  // logged why
  std::string request_id = putSpoolData(body, spool);
  if (request_id.empty()) return 1;

  platform::errLine("TRANS IF: write to MsgDrv ready.");
  if (!call.write(request_id)) {
    platform::errLine("TRANS IF: write to MsgDrv failed");
    removeSpoolData(request_id, spool);  // frontHub never saw it
    return 1;
  }
  platform::errLine("TRANS IF: write to MsgDrv done.");

  std::string answer_id;
  bool have_id = call.read(&answer_id);
  if (!have_id) platform::errLine("TRANS IF: read from MsgDrv failed");
  call.close();

  // frontHub has the request now: the client gets an envelope whatever
  // happens, never an empty body.
  std::string answer;
  if (have_id && !answer_id.empty()) {
    answer = getSpoolData(answer_id, spool);
    // Nothing else reads the answer it was handed: frontHub removes the
    // rest of the exchange, replyStore keeps its own copy of a polled one.
    removeSpoolData(answer_id, spool);
  }
  if (answer.empty()) answer = makeAnswerLostFault();
  writeResponse(answer);
  return 0;
}

}  // namespace

int main() { return runEntryGate(); }
