#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

namespace Quorvane {
namespace platform {

bool randomBytes(void* data, size_t len) {
  unsigned char* p = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(p + done, len - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
}  // namespace Quorvane
