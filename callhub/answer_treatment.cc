#include "callhub/answer_treatment.h"

#include "envelope/charset/charset.h"
#include "envelope/element_bounds.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/header_writer.h"
#include "envelope/http_text.h"
#include "platform/log.h"

namespace Quorvane {

void addRequestRouting(std::string* answer, const std::string& request,
                       const std::vector<std::string>& own_urls) {
  std::string message_id = getMsgIDContent(request);
  if (!message_id.empty()) attachOrUpdateMsgID(*answer, message_id);
  if (isItAsyncFwdFinalReceiver(request, own_urls)) {
    attachBackwardPathToResponse(*answer, request);
    attachTTLToResponse(*answer, request);
  }
}

std::string treatServiceAnswer(std::string answer, const std::string& request,
                               const std::vector<std::string>& own_urls) {
  // Text without any "<" holds no envelope: storing the empty cut would
  // reach the client as an empty body, so it counts as no answer at all.
  if (answer.empty() || answer.find('<') == std::string::npos) {
    platform::errLine("Received String from Service is Empty");
    answer = makeResponseIsEmptyMessage();
  }
  std::string from;
  std::string to;
  if (getEncodingCharset(answer, from, to, false)) {
    // The header is the service's ASCII, the document alone is in its
    // charset: converted whole, from its own first "<" (a UTF-16 text's
    // byte order mark included), and only then readable for the rewrite.
    answer.erase(0, answerDocumentStart(answer));
    convertEncoding(answer, from, to);
    replaceXmlEncoding(answer, to);
  }
  if (!withinElementBounds(answer)) {  // before anything parses it
    platform::errLine("Received String from Service refused: too many attributes on one element");
    answer = makeInvalidRequestMessage();
  }
  answer = removeHeaderForService(answer);
  addRequestRouting(&answer, request, own_urls);
  return answer;
}

}  // namespace Quorvane
