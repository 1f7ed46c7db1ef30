/*
 * Reads and writes whole files, polls one until its content settles, and can lower the process's
 * file size limit for a scope. The polling compares full contents through readFile, so a missing
 * file counts as empty text and may settle as "".
 */
#include "testing/files.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace Quorvane {
namespace test {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string readSettledFile(const std::string& path, int quiet_ms, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last = readFile(path);
  Clock::time_point last_change = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string now = readFile(path);
    if (now != last) {
      last.swap(now);
      // Each change restarts the quiet period; with quiet_ms 200 and 20 ms between polls, about
      // ten equal reads in a row end the wait.
      last_change = Clock::now();
    } else if (Clock::now() - last_change >= std::chrono::milliseconds(quiet_ms)) {
      break;
    }
  }
  return last;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) : ok_(false) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // Ignored before the limit drops, since the default action of SIGXFSZ would end the process.
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lowered = saved_;
  // Only the soft limit moves, so the destructor can raise it again without privileges.
  lowered.rlim_cur = bytes;
  ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, old_handler_);
}

}  // namespace test
}  // namespace Quorvane
