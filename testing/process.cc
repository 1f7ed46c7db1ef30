/*
 * Starts child programs with posix_spawnp, feeds and captures them through files, and collects
 * their exit status. ServerProcess and runCommand both go through spawn(): the first keeps the pid
 * until the child is reaped or released, the second waits at once and reads the output files back.
 * A positive pid_ stands for a child still to be reaped, so the methods that reap it set pid_ to
 * -1; the system may reuse a reaped pid, and a signal sent to it could hit another process.
 * runShell uses popen instead.
 */
#include "testing/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "testing/files.h"
#include "testing/wait.h"

extern char** environ;

namespace Quorvane {
namespace test {

namespace {

// The pointers refer into args, which must outlive the result and stay unchanged; the closing null
// ends the list for exec.
std::vector<char*> toArgv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return argv;
}

// The inherited environment with extra_env entries added; an extra entry
// replaces an inherited one of the same name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Keeps the "=" in the name, so "PATH=" matches "PATH=/bin" but not "PATHS=x".
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra_env) {
      replaced = replaced || x.compare(0, name.size(), name) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

// Spawns args with standard input from in_path (none: inherited), output
// into out_path (none: inherited) and errors into err_path (none: with the
// output). Every other descriptor stays behind. Returns the pid or -1.
pid_t spawn(std::vector<std::string> args, const std::string& in_path, const std::string& out_path,
            const std::vector<std::string>& extra_env,
            const std::string& err_path = std::string()) {
  if (args.empty()) return -1;
  std::vector<std::string> env = mergedEnvironment(extra_env);
  std::vector<char*> argv = toArgv(args);
  std::vector<char*> envp = toArgv(env);
  // File actions run in the order they are added: descriptor 1 is opened before it is copied to 2,
  // and closing 3 and up comes last.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in_path.empty()) posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  if (!out_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (err_path.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (!err_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so a test that blocks signals or ignores SIGPIPE
  // would pass that on to the child.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt waitpid, which is no reason to give up on the child; other
    // errors end the wait.
    if (errno != EINTR) return -1;
  }
  return status;
}

// Together with the process's pid, this keeps the temporary files of parallel runCommand calls
// apart.
std::atomic<int> temp_counter{0};

}  // namespace

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const std::string& path, const std::vector<std::string>& args) {
  return start(path, args, Options());
}

bool ServerProcess::start(const std::string& path, const std::vector<std::string>& args,
                          const Options& options) {
  // A second start would overwrite the pid of the first child and leave it unreaped.
  if (pid_ > 0) return false;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // A path with "/" is run as it is; posix_spawnp looks up only bare names.
  pid_ = spawn(argv, "/dev/null", options.output, options.env);
  return pid_ > 0;
}

bool ServerProcess::waitForPort(int port, int timeout_ms) {
  if (pid_ <= 0) return false;
  bool ended = false;
  // The poll also stops when the child has ended, so `ended` tells that case from a listening
  // port. waitpid has reaped the child by then.
  bool up = waitUntil(
      [&] {
        if (portListening(port)) return true;
        int status = 0;
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return ended;
      },
      timeout_ms, 20);
  if (ended) {
    pid_ = -1;
    return false;
  }
  return up;
}

int ServerProcess::stop(int signal_number, int grace_ms) {
  signal(signal_number);
  return wait(grace_ms);
}

void ServerProcess::signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int ServerProcess::wait(int grace_ms) {
  if (pid_ <= 0) return -1;
  int status = -1;
  bool ended = false;
  if (grace_ms >= 0) {
    // With grace_ms 0 the child is checked once and then killed; a negative value skips this step
    // and blocks until the child ends by itself.
    ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, grace_ms, 10);
    if (!ended) ::kill(pid_, SIGKILL);
  }
  if (!ended) status = waitFor(pid_);
  pid_ = -1;
  return status;
}

pid_t ServerProcess::release() {
  pid_t pid = pid_;
  pid_ = -1;
  return pid;
}

pid_t startProgram(const std::string& path, const std::vector<std::string>& args) {
  ServerProcess process;
  if (!process.start(path, args)) return -1;
  // Without release() the local object's destructor would stop the program.
  return process.release();
}

int stopProgram(pid_t pid, int signal_number) {
  if (pid <= 0) return -1;
  ::kill(pid, signal_number);
  return waitFor(pid);
}

bool waitProcessGone(pid_t pid, int timeout_ms) {
  // A zombie still answers kill(pid, 0), so an ended child of ours is reaped before the check.
  return waitUntil(
      [pid] {
        ::waitpid(pid, nullptr, WNOHANG);  // fails harmlessly when it is not ours
        return ::kill(pid, 0) != 0;
      },
      timeout_ms);
}

int runCommand(const std::vector<std::string>& argv, std::string* output, const std::string& input,
               const std::vector<std::string>& extra_env, std::string* errors) {
  int n = temp_counter++;
  std::string base = "/tmp/qv_run_" + std::to_string(::getpid()) + "_" + std::to_string(n);
  // Files rather than pipes carry input and output, so a child that prints a lot cannot block on a
  // full pipe while its input is still being written.
  std::string in_path = base + ".in";
  std::string out_path = base + ".out";
  std::string err_path = errors != nullptr ? base + ".err" : std::string();
  writeFile(in_path, input);
  pid_t pid = spawn(argv, in_path, out_path, extra_env, err_path);
  int status = -1;
  if (pid > 0) {
    int raw = waitFor(pid);
    // Exit code 3 gives 3 and death by SIGKILL (9) gives 137; a failed wait keeps -1.
    if (raw >= 0) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  if (output != nullptr) *output = readFile(out_path);
  if (errors != nullptr) {
    *errors = readFile(err_path);
    ::unlink(err_path.c_str());
  }
  ::unlink(in_path.c_str());
  ::unlink(out_path.c_str());
  return status;
}

bool wellFormedByXmllint(const std::string& text) {
  std::string ignored;
  // The "-" makes xmllint read standard input. When it cannot be started, the status -1 makes the
  // answer false.
  return runCommand({"xmllint", "--noout", "-"}, &ignored, text) == 0;
}

std::string runShell(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  // Unlike runCommand, a shell ended by a signal gives -1, not 128 + signal.
  if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

}  // namespace test
}  // namespace Quorvane
