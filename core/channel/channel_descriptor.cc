/*
 * Holds two plain socket numbers and passes reads and writes to the socket_io functions; both
 * start at -1, and a copy refers to the same connection.
 */
#include "core/channel/channel_descriptor.h"

#include "core/channel/socket_io.h"

namespace Quorvane {

ChannelDescriptor::ChannelDescriptor() : read_fd_(-1), write_fd_(-1) {}

ChannelDescriptor::ChannelDescriptor(const ChannelDescriptor& other)
    : read_fd_(other.read_fd_), write_fd_(other.write_fd_) {}

ChannelDescriptor& ChannelDescriptor::operator=(const ChannelDescriptor& other) {
  read_fd_ = other.read_fd_;
  write_fd_ = other.write_fd_;
  return *this;
}

ChannelDescriptor::~ChannelDescriptor() {}

// The qualifier is needed: a bare read would name this member.
int ChannelDescriptor::read(std::string& text) { return Quorvane::read(read_fd_, text); }

int ChannelDescriptor::write(const std::string& text) { return Quorvane::write(write_fd_, text); }

}  // namespace Quorvane
