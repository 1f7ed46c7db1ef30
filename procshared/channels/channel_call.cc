#include "procshared/channels/channel_call.h"

#include <utility>

#include "platform/log.h"
#include "platform/net.h"

namespace Quorvane {

ChannelCall::ChannelCall(std::unique_ptr<ChannelSelector> client)
    : client_(std::move(client)), open_(false) {}

ChannelCall::~ChannelCall() {
  // An exchange given up after the open: no close request, just the socket.
  if (open_) closeChannelSocket();
}

bool ChannelCall::open() {
  if (!client_ || open_) return false;
  if (client_->open(descriptor_, 0) != 0) return false;
  // "FIFO" opens without a connection; no peer of ours grants it, and there
  // is nothing to exchange on then.
  if (descriptor_.getWriteFd() < 0 || descriptor_.getReadFd() < 0) return false;
  open_ = true;
  return true;
}

bool ChannelCall::write(const std::string& text) {
  if (!open_ || text.empty()) return false;
  return descriptor_.write(text) >= 0;
}

bool ChannelCall::read(std::string* reply) {
  reply->clear();
  if (!open_) return false;
  return descriptor_.read(*reply) >= 0;
}

void ChannelCall::close() {
  if (!open_) return;
  int result = client_->close(descriptor_);
  // A successful close request closed the socket; every other outcome of
  // ChannelSelector::close that leaves it open is ours to close.
  if (result == 1) closeChannelSocket();
  open_ = false;
}

void ChannelCall::closeChannelSocket() {
  platform::closeSocket(descriptor_.getWriteFd());
  open_ = false;
}

ExchangeResult exchangeOnce(std::unique_ptr<ChannelSelector> client, const std::string& text,
                            std::string* reply) {
  ChannelCall call(std::move(client));
  if (!call.open()) return ExchangeResult::kOpenFailed;
  if (!call.write(text)) return ExchangeResult::kWriteFailed;
  if (!call.read(reply)) return ExchangeResult::kReadFailed;
  call.close();
  return ExchangeResult::kOk;
}

const char* ExchangeTexts::forResult(ExchangeResult result) const {
  switch (result) {
    case ExchangeResult::kOpenFailed:
      return open_failed;
    case ExchangeResult::kWriteFailed:
      return write_failed;
    case ExchangeResult::kReadFailed:
      return read_failed;
    case ExchangeResult::kOk:
      break;
  }
  return nullptr;
}

bool reportExchange(ExchangeResult result, const ExchangeTexts& texts) {
  const char* line = texts.forResult(result);
  if (line == nullptr) return true;
  platform::errLine(line);
  return false;
}

}  // namespace Quorvane
