#ifndef QUORVANE_TESTING_OUTPUT_CAPTURE_H_
#define QUORVANE_TESTING_OUTPUT_CAPTURE_H_

// Captures what the process writes to one descriptor (standard error by
// default) from construction to destruction, so a test can check log lines
// and messages. Writers on every thread are captured; text() may be called
// at any time and from any thread. Only one capture of a descriptor at a
// time.

#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace test {

class OutputCapture {
 public:
  explicit OutputCapture(int fd = 2);
  ~OutputCapture();  // puts the descriptor back (unless finish() did)
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written so far.
  std::string text() const;
  // Puts the descriptor back now and returns everything written; text()
  // still answers afterwards.
  std::string finish();

 private:
  const int fd_;  // the captured descriptor, not ours
  platform::UniqueFd file_;
  platform::UniqueFd saved_;
};

// Number of open descriptors of this process (of pid when given), without
// the one used to count them.
int openDescriptorCount();
int descriptorCount(int pid);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_OUTPUT_CAPTURE_H_
