#ifndef QUORVANE_SEAL_TESTING_SEAL_HELPERS_H_
#define QUORVANE_SEAL_TESTING_SEAL_HELPERS_H_

// Helpers of the sealkit tests: a scratch directory, files, running the
// outside tools (openssl, xmlstarlet, base64) that check our formats, and
// envelopes in and out of text.

#include <string>

#include "gtest/gtest.h"
#include "seal/sealkit.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace sealtest {

inline std::string makeTempDir() { return test::makeTempDir("sealkit_test_"); }

// Removes only what makeTempDir made.
inline void removeTree(const std::string& dir) {
  if (dir.rfind("/tmp/sealkit_test_", 0) == 0) test::removeTree(dir);
}

using test::readFile;
using test::writeFile;

// Runs a shell command; returns its standard output, exit status in *status.
inline std::string run(const std::string& command, int* status = nullptr) {
  return test::runShell(command, status);
}

// The envelope of a UTF-8 text; the caller releases it.
inline QuorvaneEnvelope parse(const std::string& text) {
  QuorvaneByteArray bytes = nullptr;
  QuorvaneEnvelope env = nullptr;
  EXPECT_EQ(0, QuorvaneByteArrayCreateWithData(text.data(), text.size(), &bytes));
  EXPECT_EQ(0, QuorvaneEnvelopeCreateCharEncoding("UTF-8", bytes, &env));
  QuorvaneByteArrayRelease(bytes);
  return env;
}

// The envelope (or only its Body) as UTF-8 text.
inline std::string serialise(QuorvaneEnvelope env, bool body_only = false) {
  QuorvaneByteArray bytes = nullptr;
  EXPECT_EQ(0, QuorvaneByteArrayCreate(&bytes));
  EXPECT_EQ(0, body_only ? QuorvaneEnvelopeGetBodyCharEncodingString(env, "UTF-8", bytes)
                         : QuorvaneEnvelopeGetCharEncodingString(env, "UTF-8", bytes));
  const unsigned char* p = nullptr;
  size_t size = 0;
  QuorvaneByteArrayGetBeginSizeConst(bytes, &p, &size);
  std::string out(reinterpret_cast<const char*>(p), size);
  QuorvaneByteArrayRelease(bytes);
  return out;
}

// Names in the folder other than those matching `known` (an extended
// regular expression for whole names): left-over temporary files.
inline std::string strayFiles(const std::string& dir, const std::string& known) {
  return run("cd '" + dir + "' && ls -A | grep -vxE '" + known + "'");
}

}  // namespace sealtest
}  // namespace Quorvane

#endif  // QUORVANE_SEAL_TESTING_SEAL_HELPERS_H_
