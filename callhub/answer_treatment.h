#ifndef QUORVANE_CALLHUB_ANSWER_TREATMENT_H_
#define QUORVANE_CALLHUB_ANSWER_TREATMENT_H_

#include <string>
#include <vector>

namespace Quorvane {

// What callHub does to a service's raw answer before storing it, in this
// order: an empty answer, or one without any "<" (so without an envelope),
// becomes the ResponseIsEmpty fault; the header is cut off and the
// document converted whole to UTF-8 from the charset that
// getEncodingCharset finds (a "Content-Type:" line of the header, else the
// document's own byte order mark or declaration), its XML declaration then
// naming UTF-8; an answer beyond the element bounds
// (envelope/element_bounds.h) becomes the RequestInvalid fault; everything
// before the first "<" is cut off; and the request's routing data is added
// (addRequestRouting). Stateless and thread-safe.
std::string treatServiceAnswer(std::string answer, const std::string& request,
                               const std::vector<std::string>& own_urls);

// Gives an answer (or a fault standing in for one) what it needs to find
// its way back: the request's message id when the answer has none, and,
// when the request is a forwarded asynchronous request whose final
// receiver is this server, the request's backward path and ttl.
void addRequestRouting(std::string* answer, const std::string& request,
                       const std::vector<std::string>& own_urls);

}  // namespace Quorvane

#endif  // QUORVANE_CALLHUB_ANSWER_TREATMENT_H_
