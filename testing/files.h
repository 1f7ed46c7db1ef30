#ifndef QUORVANE_TESTING_FILES_H_
#define QUORVANE_TESTING_FILES_H_

// Whole-file reading and writing for tests: fixture files in, results out.
// The bytes are taken as they are (binary). Thread-safe.

#include <string>

namespace Quorvane {
namespace testing {

// The whole content of path; "" when it cannot be read.
std::string readFile(const std::string& path);
// Writes text to path, replacing what was there. False on failure.
bool writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

}  // namespace testing
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_FILES_H_
