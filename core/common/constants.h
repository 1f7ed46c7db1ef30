#ifndef QUORVANE_CORE_COMMON_CONSTANTS_H_
#define QUORVANE_CORE_COMMON_CONSTANTS_H_

// The texts every process of the server writes alike. Header-only on
// purpose: no deliverable exports them, each one compiles them in.

namespace Quorvane {

// Log line prefixes; the class name follows directly, without a blank.
inline constexpr char kErrorPrefix[] = "*** E ***:";
inline constexpr char kWarningPrefix[] = "*** W ***:";

// Connection methods a service description may name.
inline constexpr char kConnSocket[] = "Socket";
inline constexpr char kConnStdIO[] = "StdIO";
inline constexpr char kConnFIFO[] = "FIFO";
inline constexpr char kConnIPC[] = "IPC";
inline constexpr char kConnModule[] = "Module";
inline constexpr char kConnCOM[] = "COM";

// The fixed run-time root as the system names it. Code that builds paths
// takes the root from platform/paths.h varRoot(), which honours the test
// relocation; this text is for comparisons and messages.
inline constexpr char kVarRoot[] = "/Quorvane/var/";

// First step of every settings query path ("/server_conf" "/log/path=?").
inline constexpr char kServerConfRoot[] = "/server_conf";

inline constexpr char kResSpoolTableFile[] = "res_spool_table";
inline constexpr char kTtlTableFile[] = "ttl_table";
// The queues' journals below the run-time root: "backlog/req.journal" and
// "backlog/fwd.journal".
inline constexpr char kBacklogFolder[] = "backlog/";
inline constexpr char kRequestQueueJournal[] = "req.journal";
inline constexpr char kForwardQueueJournal[] = "fwd.journal";
inline constexpr char kPrivateKeyFile[] = "privKey.pem";

// Keys and values of channel messages.
namespace channel {
inline constexpr char kCmd[] = "CMD";
inline constexpr char kOpen[] = "OPEN";
inline constexpr char kClose[] = "CLOSE";
inline constexpr char kResult[] = "RESULT";
inline constexpr char kSuccess[] = "SUCCESS";
inline constexpr char kFailure[] = "FAILURE";
inline constexpr char kChnlType[] = "CHNL_TYPE";
inline constexpr char kUnixSocket[] = "UNIX_SOCKET";
inline constexpr char kInetSocket[] = "INET_SOCKET";
inline constexpr char kFifo[] = "FIFO";
inline constexpr char kWait[] = "WAIT";
inline constexpr char kOperation[] = "OPERATION";
inline constexpr char kPop[] = "POP";
inline constexpr char kPush[] = "PUSH";
inline constexpr char kRef[] = "REF";
// Sent after an answer's spool id once the answer has left the server: an
// exchange that ends without it leaves the answer for the next poll.
inline constexpr char kDelivered[] = "DELIVERED";
// The OPERATION of a request queue delivery whose request is given up: the
// asynchronous callHub stores its fault instead of calling the service.
inline constexpr char kGiveUp[] = "GIVEUP";
// The replies that say a handed-on id is recorded durably: a sender keeps
// what it handed on, and tries again, on any other.
inline constexpr char kDoneReply[] = "success";
inline constexpr char kSpoolPushDone[] = "Spool Push success";
inline constexpr char kTtlPushDone[] = "TTL Table Push success";
inline constexpr char kItemSep[] = ":";
inline constexpr char kKeyValueSep[] = "=";
}  // namespace channel

}  // namespace Quorvane

#endif  // QUORVANE_CORE_COMMON_CONSTANTS_H_
