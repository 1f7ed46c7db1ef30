#ifndef QUORVANE_CORE_COMMON_PORTS_H_
#define QUORVANE_CORE_COMMON_PORTS_H_

// The fixed TCP ports of the server's processes, used alike by each
// listener and by its clients, so that the two can never disagree.
// Header-only constants.

namespace Quorvane {
namespace ports {

inline constexpr int kFrontHub = 7101;
inline constexpr int kCallHubSync = 7102;
inline constexpr int kCallHubAsync = 7103;
inline constexpr int kRelayHub = 7106;
inline constexpr int kIdSource = 7107;  // serialKeeper
inline constexpr int kCatalogKeeper = 7108;
inline constexpr int kSettingsKeeper = 7109;
inline constexpr int kForwardQueue = 7110;  // backlogKeeper "1"
inline constexpr int kRequestQueue = 7111;  // backlogKeeper
inline constexpr int kReplyStore = 7112;
inline constexpr int kExpiryWatch = 7113;

}  // namespace ports
}  // namespace Quorvane

#endif  // QUORVANE_CORE_COMMON_PORTS_H_
