#ifndef QUORVANE_TESTING_WAIT_H_
#define QUORVANE_TESTING_WAIT_H_

// Bounded polling for tests that wait on another thread or process: the
// condition is asked every poll_ms until it holds or timeout_ms have
// passed, so a test never hangs on a fault. Thread-safe.

#include <chrono>
#include <functional>

namespace Quorvane {
namespace test {

// True as soon as done() is; false when timeout_ms passed without. done()
// is asked once more at the end, so a zero timeout still asks once.
bool waitUntil(const std::function<bool()>& done, int timeout_ms, int poll_ms = 5);

// Milliseconds from t until now, on the steady clock.
long long msSince(std::chrono::steady_clock::time_point t);

// True while something listens on the TCP port in this network namespace,
// found in /proc/net/tcp{,6}: asking costs the listener no connection.
bool portListening(int port);
// Waits until something listens on the TCP port; false on time-out.
bool waitForPort(int port, int timeout_ms);

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_WAIT_H_
