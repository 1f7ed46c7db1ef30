#ifndef QUORVANE_TESTING_FILES_H_
#define QUORVANE_TESTING_FILES_H_

// Whole-file reading and writing for tests: fixture files in, results out.
// The bytes are taken as they are (binary). Thread-safe.

#include <string>

namespace Quorvane {
namespace test {

// The whole content of path; "" when it cannot be read.
std::string readFile(const std::string& path);
// Writes text to path, replacing what was there. False on failure.
bool writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);
// The content of path once it has stayed the same for quiet_ms (at most
// timeout_ms in all): for a log another process may still be writing to.
std::string readSettledFile(const std::string& path, int quiet_ms = 200, int timeout_ms = 5000);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_FILES_H_
