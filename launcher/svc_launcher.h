#ifndef QUORVANE_LAUNCHER_SVC_LAUNCHER_H_
#define QUORVANE_LAUNCHER_SVC_LAUNCHER_H_

#include <mutex>
#include <string>
#include <thread>

#include "platform/svcmanager/service_control.h"

namespace Quorvane {

// The four texts in which the launcher builds differ.
struct LauncherBuild {
  const char* serviceName;    // also the display name and the stop event's name
  const char* program;        // the managed program, found beside the launcher
  const char* logName;        // default log file under "<var root>log/"
  const char* extraArgument;  // "" for none
};

// Runs one managed program as a service: started as a child when the
// service runs, terminated when it is stopped. One instance per process,
// made before main and reached by the service entry point and the control
// handler through instance().
//
// Thread-safety: the entry point, the control handler and run() are called
// from three different threads; the status record, the status handle and
// the last error are guarded by a mutex, and stop() reaches run() only
// through the named event.
class SvcLauncher {
 public:
  // How long a stopped program may take to end on SIGTERM before it is
  // killed.
  static constexpr int kTerminateGraceMs = 3000;
  // How often a running program is checked for having ended by itself.
  static constexpr int kChildCheckMs = 100;

  explicit SvcLauncher(const LauncherBuild& build);
  virtual ~SvcLauncher();
  SvcLauncher(const SvcLauncher&) = delete;
  SvcLauncher& operator=(const SvcLauncher&) = delete;

  // Starts the managed program and terminates it, with its process group,
  // once the stop event is signalled. A program that ends by itself is
  // reaped within kChildCheckMs, logged, and the service reported stopped
  // with its exit code (128 + the signal when a signal ended it).
  virtual void run();
  virtual void pauseContinue(bool pause);
  // Signals the stop event.
  virtual void stop();
  virtual void interrogate();
  virtual void otherControl(unsigned control);
  // With two or more arguments argv[1] replaces the first argument.
  // Returns 0.
  virtual int init(int argc, char** argv);
  virtual std::string serviceName() const;

  static SvcLauncher* instance() { return instance_; }

  // The service entry point and the control handler for the dispatcher.
  static void serviceMain(int argc, char** argv);
  static void controlHandler(unsigned control);

  // Waits until run() has ended its program; call once the dispatcher has
  // returned. Returns at once when run() was never started.
  void joinRun();

  std::string program() const;
  std::string firstArgument() const;
  std::string extraArgument() const;
  int lastError() const;
  platform::ServiceStatus status() const;

 private:
  void reportProgramEnded(int code);
  // Both exit codes set to code. mu_ held.
  void reportStoppedLocked(unsigned code);
  void reportLocked();  // mu_ held

  const std::string service_name_;
  const std::string program_;
  std::string first_argument_;
  const std::string extra_argument_;
  int last_error_;

  mutable std::mutex mu_;
  platform::ServiceStatus status_;
  platform::ServiceStatusHandle handle_;
  std::thread run_thread_;

  static SvcLauncher* instance_;
};

}  // namespace Quorvane

#endif  // QUORVANE_LAUNCHER_SVC_LAUNCHER_H_
