#ifndef QUORVANE_PROCSHARED_CHANNELS_CHANNEL_CALL_H_
#define QUORVANE_PROCSHARED_CHANNELS_CHANNEL_CALL_H_

#include <memory>
#include <string>

#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_selector.h"

namespace Quorvane {

// The caller pattern of every channel exchange, written once: create the
// client, open it with timeout 0, write one text, read one message, close,
// delete the client. The object owns the client and its descriptor for one
// exchange. Whatever happens, the channel's socket is closed exactly once:
// by a successful close request, by this object when the close request did
// not succeed, or without a close request when the exchange was given up
// after a successful open (destruction before close()).
//
// Thread-safety: one object, one thread.
class ChannelCall {
 public:
  explicit ChannelCall(std::unique_ptr<ChannelSelector> client);
  ~ChannelCall();
  ChannelCall(const ChannelCall&) = delete;
  ChannelCall& operator=(const ChannelCall&) = delete;

  // open(descriptor, 0); true only for the result 0 with a channel socket.
  bool open();
  // Writes the one text of the exchange. An empty text counts as a failed
  // write: it would send nothing and leave both sides waiting.
  bool write(const std::string& text);
  // Reads one message (at most 4,096 bytes). False on a receive error; a
  // peer that closed without answering gives true and "".
  bool read(std::string* reply);
  // Sends the close request; its result is not judged, but when it did not
  // close the channel's socket, this does.
  void close();

 private:
  void closeChannelSocket();

  std::unique_ptr<ChannelSelector> client_;
  ChannelDescriptor descriptor_;
  bool open_;  // the channel's socket is ours to close
};

// Where a one-shot exchange stopped.
enum class ExchangeResult { kOk, kOpenFailed, kWriteFailed, kReadFailed };

// The whole caller pattern in one call: open, write text, read *reply,
// close. On failure the caller writes its own log line.
ExchangeResult exchangeOnce(std::unique_ptr<ChannelSelector> client, const std::string& text,
                            std::string* reply);

// What a caller says for each way its exchange can fail: its log lines, or
// the texts of the fault it answers.
struct ExchangeTexts {
  const char* open_failed;
  const char* write_failed;
  const char* read_failed;

  // The text for result; nullptr for kOk.
  const char* forResult(ExchangeResult result) const;
};

// Writes the error line that texts give for a failed result; true for kOk.
bool reportExchange(ExchangeResult result, const ExchangeTexts& texts);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CHANNELS_CHANNEL_CALL_H_
