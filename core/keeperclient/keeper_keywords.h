#ifndef QUORVANE_CORE_KEEPERCLIENT_KEEPER_KEYWORDS_H_
#define QUORVANE_CORE_KEEPERCLIENT_KEEPER_KEYWORDS_H_

// Texts of the keeper protocol (requests, replies, answer cache) and of the
// query path grammar, shared by the keepers and their clients.

namespace Quorvane {
namespace keeper {

inline constexpr char kItemSep[] = "|";      // message items; cache entries
inline constexpr char kValueSep[] = "!";     // values inside an answer
inline constexpr char kKeyValueSep[] = "=";  // message key/value; query name/value
inline constexpr char kStepSep[] = "/";      // query steps
inline constexpr char kCondSep[] = ",";      // query conditions
inline constexpr char kQuery[] = "QUERY";
inline constexpr char kOneValue[] = "?";
inline constexpr char kAllValues[] = "??";
inline constexpr char kCmd[] = "CMD";
inline constexpr char kReloadXml[] = "RELOAD_XML";
inline constexpr char kSearch[] = "SEARCH";
inline constexpr char kResult[] = "RESULT";
inline constexpr char kSuccess[] = "SUCCESS";
inline constexpr char kFailure[] = "FAILURE";
inline constexpr char kRetCode[] = "RET_CODE";
inline constexpr char kAnswer[] = "ANSWER";

// Size of each keeper's answer cache; the text and its NUL stay below it.
inline constexpr unsigned long kCacheSize = 0x30000;

}  // namespace keeper
}  // namespace Quorvane

#endif  // QUORVANE_CORE_KEEPERCLIENT_KEEPER_KEYWORDS_H_
