// entryGate: the CGI program that a web server runs once per POST. It
// stores the body in the spool, hands its id to frontHub and writes the
// answer envelope back as the CGI response. Every failure is answered with
// a fault envelope. Its log lines go to standard error, which the web
// server keeps, and only when something failed.

#include <errno.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/common/constants.h"
#include "core/config/conf_text.h"
#include "entrygate/cgi_response.h"
#include "entrygate/form_content_type.h"
#include "entrygate/gate_log.h"
#include "envelope/charset/charset.h"
#include "envelope/element_bounds.h"
#include "envelope/fault_message.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/spooltext/spool_text.h"

namespace {

using namespace Quorvane;

// "<what> failed (<path>): <reason>; check <hint>", the one line that
// tells the web server's log which step failed, why and what to look at.
std::string failureLine(const std::string& what, const std::string& path, const std::string& reason,
                        const std::string& hint) {
  std::string line = "TRANS IF: " + what + " failed";
  if (!path.empty()) line += " (" + path + ")";
  if (!reason.empty()) line += ": " + reason;
  return line + "; check " + hint;
}

// The same with the system's reason for an errno value (none for 0).
std::string failureLine(const std::string& what, const std::string& path, int error_number,
                        const std::string& hint) {
  return failureLine(what, path, error_number == 0 ? "" : platform::systemReason(error_number),
                     hint);
}

const char kFrontHubHint[] = "that frontHub runs and listens on port 7101 (its log: frontHub.log)";

// Why the request could not be stored in spool: the folder's access, a
// full disk, or else the id source.
std::string spoolFailureLine(const std::string& spool, int put_error) {
  int folder_error = platform::folderWriteError(spool);
  if (folder_error != 0) {
    return failureLine("storing the request", spool, folder_error,
                       "that the spool folder exists and that this user (" +
                           platform::processIds() +
                           ") may write it: the web server's CGI user must be in the folder's "
                           "group (QUORVANE_SPOOL_GROUP), with mode 2770");
  }
  if (put_error == ENOSPC || put_error == EDQUOT || put_error == EFBIG) {
    return failureLine("storing the request", spool, put_error,
                       "the free space of the disk that holds the spool and the file size limit");
  }
  return failureLine("storing the request", spool, put_error,
                     "that serialKeeper, which hands out the spool ids, runs on port 7107");
}

int answer(const std::string& envelope) {
  writeResponse(envelope);
  return 0;
}

int runEntryGate() {
  GateLog log;
  const char* content_type = std::getenv("CONTENT_TYPE");
  if (content_type != nullptr && isFormContentType(content_type)) {
    log.failure("TRANS IF: request refused, form content type " + platform::logSafe(content_type));
    return answer(makeInvalidRequestMessage());
  }

  std::string body;
  int length = recvStdinCGI(body);
  if (length < 0) {
    log.failure("TRANS IF: recvStdinCGI failed");
    return answer(makeInvalidRequestMessage());
  }
  if (length > kCgiBodyLimit) return answer(makeLimitSizeOverMessage());
  if (body.empty()) {
    log.failure("TRANS IF: request refused, empty body");
    return answer(makeInvalidRequestMessage());
  }
  // Refused before the server sees it: a parse of such a body is quadratic.
  if (!withinElementBounds(body)) {
    log.failure("TRANS IF: request refused, too many attributes on one element");
    return answer(makeInvalidRequestMessage());
  }

  ChannelCall call(std::unique_ptr<ChannelSelector>(new MsgDrvChnlSelector()));
  errno = 0;
  if (!call.open()) {
    int error_number = errno;
    log.failure("TRANS_IF: open failed");
    log.failure(failureLine("reaching frontHub", "", error_number, kFrontHubHint));
    return answer(makeNotHandedOverFault());
  }

  // One setting: read without an XML library, which would cost more to
  // load than this whole program.
  std::string spool;
  if (!ConfText::soapMessageSpoolPath(&spool)) {  // logged its own lines
    const std::string file = platform::configRoot() + "server.conf";
    int read_error = platform::fileReadError(file);
    log.failure(failureLine(
        "reading the configuration", file,
        read_error != 0 ? platform::systemReason(read_error)
                        : "not well-formed, or no spool path in it",
        "that the web server hands QUORVANE_ROOT on to entryGate and that this user (" +
            platform::processIds() + ") may read server.conf, which names the spool folder"));
    return answer(makeNotHandedOverFault());
  }
  errno = 0;
  std::string request_id = putSpoolData(body, spool);
  if (request_id.empty()) {  // the spool logged its own line
    log.failure(spoolFailureLine(spool, errno));
    return answer(makeNotHandedOverFault());
  }

  log.progress("TRANS IF: write to MsgDrv ready.");
  errno = 0;
  if (!call.write(request_id)) {
    int error_number = errno;
    log.failure("TRANS IF: write to MsgDrv failed");
    log.failure(failureLine("handing the request to frontHub", "", error_number, kFrontHubHint));
    removeSpoolData(request_id, spool);  // frontHub never saw it
    return answer(makeNotHandedOverFault());
  }
  log.progress("TRANS IF: write to MsgDrv done.");

  std::string answer_id;
  errno = 0;
  bool have_id = call.read(&answer_id);
  int read_error = errno;

  // frontHub has the request now: the client gets an envelope whatever
  // happens, never an empty body.
  if (!have_id || answer_id.empty()) {
    call.close();
    if (!have_id) log.failure("TRANS IF: read from MsgDrv failed");
    log.failure(have_id ? failureLine("reading the answer's id from frontHub", "",
                                      "it closed the channel without one", kFrontHubHint)
                        : failureLine("reading the answer's id from frontHub", "", read_error,
                                      kFrontHubHint));
    return answer(makeAnswerLostFault());
  }
  errno = 0;
  std::string text = getSpoolData(answer_id, spool);
  const int error_number = errno;
  // Nothing else reads the answer it was handed: frontHub removes the rest
  // of the exchange, replyStore keeps its own copy of a polled one.
  removeSpoolData(answer_id, spool);
  if (text.empty()) {  // the spool logged its own line
    call.close();
    log.failure(failureLine("reading the answer", spool, error_number,
                            "that this user (" + platform::processIds() +
                                ") may read the spool folder's files (its group, mode 0660)"));
    return answer(makeAnswerLostFault());
  }
  // entryGate has the answer: a polled answer may leave replyStore now.
  // Said before the response goes out, since the web server may end this
  // program as soon as it has the whole response.
  call.write(channel::kDelivered);
  call.close();
  return answer(text);
}

}  // namespace

int main() { return runEntryGate(); }
