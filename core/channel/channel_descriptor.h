#ifndef QUORVANE_CORE_CHANNEL_CHANNEL_DESCRIPTOR_H_
#define QUORVANE_CORE_CHANNEL_CHANNEL_DESCRIPTOR_H_

#include <string>

namespace Quorvane {

// The read and write socket handles of one channel. Owns no socket:
// destroying or copying it closes nothing. On the server side both handles
// are the accepted connection (closed by the listener's connection thread);
// on the client side both are the handshake connection (closed by
// ChannelSelector::close). A handle is valid when it is >= 0.
//
// Not thread-safe; one channel is used by one thread at a time.
class ChannelDescriptor {
 public:
  ChannelDescriptor();
  ChannelDescriptor(const ChannelDescriptor& other);
  ChannelDescriptor& operator=(const ChannelDescriptor& other);
  virtual ~ChannelDescriptor();

  void setReadFd(int fd) { read_fd_ = fd; }
  void setWriteFd(int fd) { write_fd_ = fd; }
  int& getReadFd() { return read_fd_; }
  int& getWriteFd() { return write_fd_; }

  // Quorvane::read on the read handle, Quorvane::write on the write handle.
  int read(std::string& text);
  int write(const std::string& text);

 private:
  int read_fd_;
  int write_fd_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_CHANNEL_DESCRIPTOR_H_
