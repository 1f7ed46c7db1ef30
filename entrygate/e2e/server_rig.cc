/*
 * Sets up a temporary server installation, runs its programs as child processes and talks HTTP to
 * it for tests. start() creates the directories, fills in the configuration templates, makes a key
 * pair and launches the programs one by one, waiting until each listens before starting the next.
 * children_ keeps them in start order, and stop() walks it backwards. The files live under root_,
 * which the children learn from the environment. post() and sendRaw() connect to http_port_, so
 * they need a start() that did not skip the web server.
 */
#include "entrygate/e2e/server_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace Quorvane {
namespace e2e {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return (v != nullptr && *v != '\0') ? v : fallback;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would not end.
void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The pointers refer into the strings of args, which must stay alive and unchanged while the
// result is in use. The closing null marks the end for exec.
std::vector<char*> toArgv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return argv;
}

// Spawns argv with stdin from in_path and stdout+stderr into out_path;
// every other descriptor stays behind. Returns the pid or -1.
pid_t spawn(std::vector<std::string> args, const std::string& in_path,
            const std::string& out_path, const std::vector<std::string>& extra_env,
            const std::string& err_path = std::string()) {
  // extra_env entries replace inherited ones of the same name.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // The name includes its equals sign, so that PATH= does not match an entry for PATHX=.
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra_env) replaced = replaced || x.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const std::string& e : extra_env) env.push_back(e);
  std::vector<char*> argv = toArgv(args);
  std::vector<char*> envp = toArgv(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err_path.empty()) {
    // Must follow the open of descriptor 1, because actions run in the order they were added. Both
    // streams then share one file position and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Keeps the child from holding the test's own sockets and files open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // A blocked or ignored signal would stay so across exec; the child starts with an empty mask and
  // the default SIGPIPE action.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Searches PATH for a name without a slash, as with curl and openssl. Failure is reported by the
  // return value.
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Reads the kernel's socket tables instead of connecting, so the server never sees a probe
// connection. Ports are in hexadecimal there, so 8080 appears as 1F90, and state 0A means
// listening.
bool portListening(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) return true;
    }
  }
  return false;
}

// Makes temporary file names unique within this process, also across threads.
std::atomic<int> temp_counter{0};

}  // namespace

bool waitForListener(int port, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (portListening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the final sleep; it also gives a timeout of 0 a single check.
  return portListening(port);
}

std::string ServerRig::sourceDir() { return envOr("QUORVANE_SOURCE_DIR", "."); }

// The first result for a name is kept for the life of the process, even the empty one for not
// found, so a program built later goes unnoticed.
std::string ServerRig::findProgram(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::string> found;
  std::lock_guard<std::mutex> lock(mu);
  auto it = found.find(name);
  if (it != found.end()) return it->second;
  std::string result;
  std::error_code ec;
  fs::path bin(envOr("QUORVANE_TEST_BIN_DIR", "."));
  // With the error code overloads, a missing or unreadable directory ends the search instead of
  // throwing.
  for (fs::recursive_directory_iterator walk(bin, ec), end; !ec && walk != end;
       walk.increment(ec)) {
    // Does not descend into CMake's directories for intermediate files.
    if (walk->is_directory(ec) && walk->path().filename() == "CMakeFiles") {
      walk.disable_recursion_pending();
      continue;
    }
    if (walk->path().filename() == name && walk->is_regular_file(ec) &&
        access(walk->path().c_str(), X_OK) == 0) {
      result = walk->path().string();
      break;
    }
  }
  found[name] = result;
  return result;
}

// A file that cannot be opened reads as an empty string, which start() uses to detect a missing
// template.
std::string ServerRig::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ServerRig::writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

int ServerRig::runProgram(const std::vector<std::string>& argv, std::string* output,
                          const std::string& input, const std::vector<std::string>& extra_env,
                          std::string* errors) {
  int n = temp_counter++;
  std::string base = "/tmp/qv_e2e_run_" + std::to_string(getpid()) + "_" + std::to_string(n);
  std::string in_path = base + ".in";
  std::string out_path = base + ".out";
  // Without an errors argument, standard error goes into the same file as the output.
  std::string err_path = errors != nullptr ? base + ".err" : std::string();
  writeFile(in_path, input);
  pid_t pid = spawn(argv, in_path, out_path, extra_env, err_path);
  int status = -1;
  if (pid > 0) {
    int raw = 0;
    // A signal can interrupt the wait, in which case it is repeated.
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal gives 128 plus its number, as in a shell: SIGKILL gives 137. The result
    // stays -1 if the program could not be started.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  if (output != nullptr) *output = readFile(out_path);
  if (errors != nullptr) {
    *errors = readFile(err_path);
    unlink(err_path.c_str());
  }
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  return status;
}

ServerRig::ServerRig() : http_port_(8080) {}

// The children end before their directory goes. Setting QUORVANE_E2E_KEEP, even to an empty value,
// keeps the directory for inspection.
ServerRig::~ServerRig() {
  stop();
  if (!root_.empty() && getenv("QUORVANE_E2E_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

// Spool files hold each line feed as CR LF, so a text of 3 bytes with one line feed takes 4 bytes.
// getSpool() reverses this.
bool ServerRig::putSpool(const std::string& id, const std::string& text) const {
  std::string file;
  for (char c : text) {
    if (c == '\n') file += '\r';
    file += c;
  }
  return writeFile(spoolDir() + "/" + id, file);
}

std::string ServerRig::getSpool(const std::string& id) const {
  std::string file = readFile(spoolDir() + "/" + id);
  std::string text;
  for (size_t i = 0; i < file.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped; a lone one stays in the text.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text += file[i];
  }
  return text;
}

std::string ServerRig::url() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/cgi-bin/entryGate";
}

// The two trees differ in the case of their first directory, just as start() creates them. A
// service that is not built is replaced by an empty path.
std::string ServerRig::substitute(std::string text) const {
  replaceAll(&text, "@VAR@", root_ + "/Quorvane/var/");
  replaceAll(&text, "@ETC@", root_ + "/quorvane/etc/");
  replaceAll(&text, "@HTTP_PORT@", std::to_string(http_port_));
  replaceAll(&text, "@ECHO_SERVICE@", findProgram("echoService"));
  replaceAll(&text, "@SLOW_SERVICE@", findProgram("slowService"));
  return text;
}

bool ServerRig::startProcess(const std::string& name, const std::vector<std::string>& args,
                             int port, const std::vector<std::string>& env, bool required) {
  // A name with a slash is used as a path; others are looked up in the build tree.
  std::string path = name.find('/') == std::string::npos ? findProgram(name) : name;
  if (path.empty()) {
    if (required) error_ = "program " + name + " is not built";
    // An optional program that is not built counts as success with nothing started.
    return !required;
  }
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string console = root_ + "/console/" + fs::path(name).filename().string() + "-" +
                        std::to_string(port) + ".out";
  pid_t pid = spawn(argv, "/dev/null", console, env);
  if (pid < 0) {
    error_ = "cannot start " + path;
    return false;
  }
  // Recorded before the wait, so that stop() also ends a process that runs but never listens.
  children_.emplace_back(name, pid);
  for (int waited = 0; waited < 30000; waited += 20) {
    if (portListening(port)) return true;
    // A child that has already ended is reaped here and taken off the list, so stop() does not
    // signal a process id that is no longer its own.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      children_.pop_back();
      error_ = name + " ended before listening on " + std::to_string(port) + ": " +
               readFile(console);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = name + " does not listen on " + std::to_string(port);
  return false;
}

bool ServerRig::start(const Options& options) {
  http_port_ = options.http_port;
  char pattern[] = "/tmp/qv_e2e_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "mkdtemp failed";
    return false;
  }
  root_ = pattern;
  // Set in the test process itself, because spawn() passes that environment on. A second rig
  // started in the same process overwrites it.
  setenv("QUORVANE_ROOT", root_.c_str(), 1);
  const std::string etc = root_ + "/quorvane/etc/";
  const std::string var = root_ + "/Quorvane/var/";
  for (const std::string& dir :
       {etc + "ssml", etc + "keys", var + "log", var + "spool", var + "table", var + "run",
        var + "ipc", root_ + "/http/htdocs", root_ + "/http/upload", root_ + "/console"}) {
    fs::create_directories(dir);
  }

  const std::string examples = sourceDir() + "/examples/config/";
  std::string conf = substitute(readFile(examples + "server.conf.in"));
  replaceAll(&conf, "@ADD_SIGNATURE@", options.add_signature ? "true" : "false");
  // Empty text means the template could not be read.
  if (conf.empty() || !writeFile(etc + "server.conf", conf)) {
    error_ = "cannot write server.conf from " + examples;
    return false;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(examples + "ssml", ec)) {
    std::string name = entry.path().filename().string();
    // Only templates are taken, under their name without the ending: echo.ssml.in becomes
    // echo.ssml.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0) {
      writeFile(etc + "ssml/" + name.substr(0, name.size() - 3),
                substitute(readFile(entry.path().string())));
    }
  }
  // Written after the examples, so a document with the same file name replaces the example. The
  // placeholders work here too.
  for (const auto& doc : options.ssml) writeFile(etc + "ssml/" + doc.first, substitute(doc.second));

  std::string out;
  // The public key is derived from the private key file, so the two commands must run in this
  // order.
  if (runProgram({"openssl", "genrsa", "-traditional", "-out", etc + "keys/privKey.pem", "1024"},
                 &out) != 0 ||
      runProgram({"openssl", "rsa", "-in", etc + "keys/privKey.pem", "-RSAPublicKey_out", "-out",
                  etc + "keys/pubKey.pem"},
                 &out) != 0) {
    error_ = "openssl key generation failed: " + out;
    return false;
  }

  struct Program {
    const char* name;
    std::vector<std::string> args;
    int port;
    bool required;
  };
  // The default log path as first argument, as a service launcher gives it:
  // the outside programs log there, the server programs ask settingsKeeper.
  const std::string log = var + "log/";
  // Rows start from top to bottom. backlogKeeper and callHub each run twice, told apart by their
  // second argument and port.
  const Program programs[] = {
      {"serialKeeper", {log + "serialKeeper"}, 7107, true},
      {"settingsKeeper", {log + "settingsKeeper"}, 7109, true},
      {"catalogKeeper", {log + "catalogKeeper"}, 7108, true},
      {"backlogKeeper", {log + "backlogKeeper_req"}, 7111, false},
      {"backlogKeeper", {log + "backlogKeeper_fwd", "1"}, 7110, false},
      {"replyStore", {log + "replyStore"}, 7112, false},
      {"expiryWatch", {log + "expiryWatch"}, 7113, false},
      {"relayHub", {log + "relayHub"}, 7106, false},
      {"callHub", {log + "callHub_sync", "0"}, 7102, true},
      {"callHub", {log + "callHub_async", "1"}, 7103, true},
      {"frontHub", {log + "frontHub"}, 7101, true},
  };
  auto skipped = [&options](int port) {
    for (int p : options.skip_ports) {
      if (p == port) return true;
    }
    return false;
  };
  for (const Program& p : programs) {
    if (skipped(p.port)) continue;
    if (!startProcess(p.name, p.args, p.port, {}, p.required)) return false;
  }
  // Skipping the web server's port ends the start successfully here, without looking for
  // entryGate.
  if (skipped(http_port_)) return true;

  std::string entry_gate = findProgram("entryGate");
  if (entry_gate.empty()) {
    error_ = "program entryGate is not built";
    return false;
  }
  std::vector<std::string> http_env = {
      "QUORVANE_HTTP_DIR=" + root_ + "/http",
      "QUORVANE_HTTP_PORT=" + std::to_string(http_port_),
      "QUORVANE_ENTRYGATE=" + entry_gate,
  };
  // The -D option keeps lighttpd in the foreground, so the recorded process id is that of the
  // server itself.
  return startProcess("/usr/sbin/lighttpd",
                      {"-D", "-f", sourceDir() + "/examples/config/lighttpd.conf"}, http_port_,
                      http_env, true);
}

// All children get SIGTERM before any wait begins, so they shut down side by side. Each then has
// up to about 3 seconds before it is killed.
void ServerRig::stop() {
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) kill(it->second, SIGTERM);
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    bool ended = false;
    for (int waited = 0; waited < 3000 && !ended; waited += 10) {
      ended = waitpid(it->second, nullptr, WNOHANG) == it->second;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(it->second, SIGKILL);
      // Collects the killed child so that no zombie is left.
      waitpid(it->second, nullptr, 0);
    }
  }
  // With the list empty, the call from the destructor after an explicit stop() does nothing.
  children_.clear();
}

HttpReply ServerRig::post(const std::string& body, const std::string& content_type) const {
  HttpReply reply;
  std::string base = root_ + "/tmp_post_" + std::to_string(temp_counter++);
  std::string body_path = base + ".body";
  std::string head_path = base + ".head";
  std::string out_path = base + ".out";
  writeFile(body_path, body);
  std::string curl_output;
  // --data-binary keeps line feeds as they are. The empty Expect header stops curl from asking for
  // a 100 Continue reply, whose own status line would come first in the header file.
  int rc = runProgram({"curl", "-sS", "--max-time", "120", "-D", head_path, "-o", out_path,
                       "-H", "Content-Type: " + content_type, "-H", "SOAPAction: \"\"", "-H",
                       "Expect:", "--data-binary", "@" + body_path, url()},
                      &curl_output);
  reply.raw_head = readFile(head_path);
  reply.body = readFile(out_path);
  unlink(body_path.c_str());
  unlink(head_path.c_str());
  unlink(out_path.c_str());
  // If curl fails, ok stays unset by this function, while whatever head and body arrived are still
  // returned.
  if (rc != 0) return reply;
  std::istringstream head(reply.raw_head);
  std::string line;
  if (!std::getline(head, line)) return reply;
  size_t space = line.find(' ');
  // The status is the number after the first space, 200 in HTTP/1.1 200 OK.
  if (space != std::string::npos) reply.status = std::atoi(line.c_str() + space + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Names are stored in lower case, and a repeated header keeps its last value.
    reply.headers[name] = value;
  }
  // Means that a status line was read; an HTTP error such as 500 still counts as ok.
  reply.ok = reply.status != 0;
  return reply;
}

// Sends the bytes exactly as given and reads until the server closes the connection, so the
// request has to lead to a close. A failed connection gives an empty string.
std::string ServerRig::sendRaw(const std::string& bytes) const {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(http_port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the server into an error instead of a SIGPIPE that would end the test.
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

}  // namespace e2e
}  // namespace Quorvane
