/*
 * Spells out the query paths as compile-time strings, so that code reading a header field and code
 * writing it agree on its place. Paths into the block grow from one common prefix; the last four
 * address the Envelope, Header and Body around it.
 */
#ifndef QUORVANE_ENVELOPE_INTERNAL_HEADER_PATHS_H_
#define QUORVANE_ENVELOPE_INTERNAL_HEADER_PATHS_H_

#include <string>

namespace Quorvane {
namespace internal {

// Query paths into the header block, shared by its readers and writers.
#define QV_BLOCK "/Envelope/Header/quorvane-header-block"
// The prefix is a macro because adjacent literals join at compile time and constexpr arrays do
// not.
inline constexpr char kBlock[] = QV_BLOCK;
inline constexpr char kBlockChildren[] = QV_BLOCK "/??";
inline constexpr char kMessageId[] = QV_BLOCK "/message_id=?";
inline constexpr char kAsync[] = QV_BLOCK "/async=?";
inline constexpr char kForwardPaths[] = QV_BLOCK "/forwarder/forward_path=??";
inline constexpr char kHopcount[] = QV_BLOCK "/forwarder/hopcount=?";
inline constexpr char kReceivedUrls[] = QV_BLOCK "/received_path/url=??";
inline constexpr char kReceivedPath[] = QV_BLOCK "/received_path=?";
inline constexpr char kReceivedPathNew[] = QV_BLOCK "/?";
inline constexpr char kReceivedUrl[] = QV_BLOCK "/received_path/url=?";
inline constexpr char kReceivedTime[] = QV_BLOCK "/received_path/time=?";
inline constexpr char kTtl[] = QV_BLOCK "/ttl=?";
// A comma names an attribute of the element before it, here type on ttl.
inline constexpr char kTtlType[] = QV_BLOCK "/ttl,type=?";
inline constexpr char kBackwardPath[] = QV_BLOCK "/backward_path=?";
inline constexpr char kBackwardPaths[] = QV_BLOCK "/backward_path=??";
inline constexpr char kResponseMsg[] = QV_BLOCK "/response_msg=?";
inline constexpr char kMustUnderstand[] = QV_BLOCK ",mustUnderstand=?";
#undef QV_BLOCK
// Without "=", a final "?" yields an element's name, such as "op" for a Body holding op.
inline constexpr char kBodyFirst[] = "/Envelope/Body/?";
inline constexpr char kHeader[] = "/Envelope/Header=?";
inline constexpr char kHeaderNew[] = "/Envelope/Header/?";
inline constexpr char kEnvelopeNew[] = "/Envelope/?";

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_HEADER_PATHS_H_
