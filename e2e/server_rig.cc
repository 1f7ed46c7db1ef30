/*
 * Builds a temporary server installation, runs its programs as child processes and talks to it
 * over HTTP or raw sockets. start() lays out the folders, fills in the configuration templates,
 * generates keys and launches programs one by one through startProcess(), which waits for a port
 * before the next launch. The web server comes last, through startWebServer(). children_ owns the
 * processes and launches_ maps a port to an index into it, so both must change together for
 * killing, restarting and pid lookup to hit the right process. Failures that end a launch or the
 * setup leave their reason in error_.
 */
#include "e2e/server_rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/common/ports.h"
#include "testing/files.h"
#include "testing/netns.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace e2e {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset, so callers do not get an empty path from here
// unless the fallback is empty.
std::string envOr(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return (v != nullptr && *v != '\0') ? v : fallback;
}

// from must not be empty, because find() would then match at every position and the loop would not
// end.
void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    // Resuming behind the inserted text keeps a replacement that itself contains from, such as "a"
    // by "aa", from being matched again forever.
    pos += to.size();
  }
}

using test::readFile;
using test::runCommand;
using test::writeFile;

// Shared by all rigs in the process and atomic, so that concurrent post() calls get different file
// names.
std::atomic<int> temp_counter{0};

// Whether user may run program: asked in a child that takes the user's ids.
bool reachableBy(const passwd& user, const std::string& program) {
  // The ids are changed in a child because a process that gives up root this way cannot take it
  // back, and the test still needs its own rights.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The group goes first: after setuid() the child would no longer have the right to change it.
    // access() checks the real ids, which both calls change when run as root. Without root a
    // change to another user fails and the answer is false.
    bool ok =
        setgid(user.pw_gid) == 0 && setuid(user.pw_uid) == 0 && access(program.c_str(), X_OK) == 0;
    // _exit() skips the exit handlers and the stdio buffers that the child inherited from the
    // test, which would otherwise run or be flushed twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so only errors other than
  // EINTR give up.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Copies program and the libraries it loads from the build tree into dir
// and returns a wrapper that runs the copy with them; "" on failure.
std::string copyWithBuildLibraries(const std::string& program, const std::string& dir) {
  std::string listing;
  if (runCommand({"ldd", program}, &listing) != 0) return "";
  fs::create_directories(dir);
  // Set explicitly because the umask may have narrowed the mode, and the other user has to enter
  // this folder.
  chmod(dir.c_str(), 0755);
  std::error_code ec;
  const std::string bin = envOr("QUORVANE_TEST_BIN_DIR", ".");
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // Only libraries resolved to a path that begins with the build folder are copied; system
    // libraries stay where they are.
    size_t at = line.find("=> " + bin);
    if (at == std::string::npos) continue;
    // Cuts the path out between "=> " and the load address: "libx.so => /b/libx.so (0x1)" gives
    // "/b/libx.so".
    std::string library = line.substr(at + 3, line.find(" (", at) - at - 3);
    fs::copy_file(library, dir + "/" + fs::path(library).filename().string(),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return "";
  }
  // The binary takes the suffix ".bin" because the wrapper script uses the plain name in the same
  // folder.
  const std::string copy = dir + "/" + fs::path(program).filename().string() + ".bin";
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  const std::string wrapper = dir + "/" + fs::path(program).filename().string();
  // exec replaces the shell, so the program keeps the pid and the standard streams that the
  // wrapper was given.
  if (ec || !writeFile(wrapper, "#!/bin/sh\nLD_LIBRARY_PATH=" + dir + " exec " + copy + "\n")) {
    return "";
  }
  chmod(wrapper.c_str(), 0755);
  return wrapper;
}

}  // namespace

std::string ServerRig::sourceDir() { return envOr("QUORVANE_SOURCE_DIR", "."); }

// Looks for the key only at the start of an entry, and the "=" in it prevents a match on a longer
// name. With "a=/x/a|b=/y/b|" and "b", the first entry ends at 6, the search moves to 7, and 4
// characters from 9 give "/y/b".
std::string ServerRig::findProgram(const std::string& name) {
  // "name=path|" for every program the build made.
  const std::string paths = QUORVANE_PROGRAM_PATHS;
  const std::string key = name + "=";
  for (std::string::size_type at = 0; at < paths.size();) {
    std::string::size_type end = paths.find('|', at);
    // The last entry may lack its closing "|"; it then runs to the end of the text, and the step
    // to end + 1 finishes the loop.
    if (end == std::string::npos) end = paths.size();
    if (paths.compare(at, key.size(), key) == 0) {
      return paths.substr(at + key.size(), end - at - key.size());
    }
    at = end + 1;
  }
  return std::string();
}

ServerRig::ServerRig() : http_port_(8080) {}

ServerRig::~ServerRig() {
  // The programs stop before the tree goes, since their output files and working data lie in it.
  // Setting QUORVANE_E2E_KEEP to any value, even an empty one, leaves the tree for inspection.
  stop();
  if (getenv("QUORVANE_E2E_KEEP") == nullptr) test::removeTree(root_);
}

bool ServerRig::putSpool(const std::string& id, const std::string& text) const {
  std::string file;
  for (char c : text) {
    // Every line feed gets a CR, even one that already has it: "a\r\n" is stored as "a\r\r\n".
    // getSpool() takes exactly one away again, so the text survives the round trip.
    if (c == '\n') file += '\r';
    file += c;
  }
  return writeFile(spoolDir() + "/" + id, file);
}

std::string ServerRig::getSpool(const std::string& id) const {
  std::string file = readFile(spoolDir() + "/" + id);
  std::string text;
  for (size_t i = 0; i < file.size(); ++i) {
    // Only a CR directly before a line feed is dropped; a lone CR is part of the text and stays.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text += file[i];
  }
  return text;
}

std::string ServerRig::url() const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + "/cgi-bin/entryGate";
}

std::string ServerRig::ownUrl() const {
  return "http://" + host_name_ + ":" + std::to_string(http_port_) + "/cgi-bin/entryGate";
}

std::string ServerRig::log(const std::string& name) const {
  return readFile(root_ + "/Quorvane/var/log/" + name + ".log");
}

// Works on its own copy of the text. The two folder trees differ in the case of their first
// letter, and the spelling here has to match keyDir() and spoolDir(). A service that the build
// lacks is replaced by an empty path.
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
  // A name with a slash is taken as a path, which is how the web servers come in; other names are
  // looked up among the built programs.
  std::string path = name.find('/') == std::string::npos ? findProgram(name) : name;
  if (path.empty()) {
    if (required) error_ = "program " + name + " is not built";
    // A missing optional program counts as success, so start() goes on; it gets no entry in
    // launches_, and restartProgram() reports that nothing was started on its port.
    return !required;
  }
  // The port is part of the file name because some programs run twice, such as callHub for its two
  // modes.
  std::string console = root_ + "/console/" + fs::path(name).filename().string() + "-" +
                        std::to_string(port) + ".out";
  test::ServerProcess::Options spawn_options;
  spawn_options.env = env;
  spawn_options.output = console;
  auto process = std::make_unique<test::ServerProcess>();
  if (!process->start(path, args, spawn_options)) {
    error_ = "cannot start " + path;
    return false;
  }
  if (process->waitForPort(port, 30000)) {
    auto known = launches_.find(port);
    if (known != launches_.end() && known->second.child < children_.size()) {
      // The new process takes the slot of the old one, so the index in launches_ and those of the
      // other programs remain valid.
      children_[known->second.child] = std::move(process);  // a restart
      return true;
    }
    // The size before push_back() is the index that the process is about to get, so this line has
    // to come first.
    launches_[port] = Launch{name, args, env, children_.size()};
    children_.push_back(std::move(process));
    return true;
  }
  if (!process->running()) {
    error_ = name + " ended before listening on " + std::to_string(port) + ": " + readFile(console);
    return false;
  }
  // Still running but not listening: it is kept in children_ so that stop() ends it too.
  children_.push_back(std::move(process));
  error_ = name + " does not listen on " + std::to_string(port);
  return false;
}

bool ServerRig::start(const Options& options) {
  http_port_ = options.http_port;
  host_name_ = options.host_name;
  http_bind_ = options.http_bind;
  netns_ = options.netns;
  // Entered before anything is launched and held until start() returns, so the programs are
  // spawned inside the namespace.
  test::NetnsScope scope(netns_);
  if (!scope.ok()) {
    error_ = "cannot enter network namespace " + netns_;
    return false;
  }
  root_ = test::makeTempDir("qv_e2e_");
  if (root_.empty()) {
    error_ = "mkdtemp failed";
    return false;
  }
  // This changes the environment of the whole test process, so with several rigs in one process
  // the latest start() decides the value.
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
  // The tags are part of the search text, so other mentions of localhost in the configuration stay
  // as they are.
  replaceAll(&conf, "<hostname>localhost</hostname>",
             "<hostname>" + options.host_name + "</hostname>");
  // An empty text here means that the template was empty or could not be read.
  if (conf.empty() || !writeFile(etc + "server.conf", conf)) {
    error_ = "cannot write server.conf from " + examples;
    return false;
  }
  std::error_code ec;
  // With an error code given, a missing folder yields an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(examples + "ssml", ec)) {
    std::string name = entry.path().filename().string();
    // Only templates are taken, and they lose their suffix: "a.ssml.in" is written as "a.ssml".
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0) {
      writeFile(etc + "ssml/" + name.substr(0, name.size() - 3),
                substitute(readFile(entry.path().string())));
    }
  }
  for (const auto& doc : options.ssml) writeFile(etc + "ssml/" + doc.first, substitute(doc.second));

  std::string out;
  // The second command reads the private key that the first one writes, and || skips it when the
  // first fails. Both files are in the traditional RSA form, not the generic key container.
  if (runCommand({"openssl", "genrsa", "-traditional", "-out", etc + "keys/privKey.pem", "1024"},
                 &out) != 0 ||
      runCommand({"openssl", "rsa", "-in", etc + "keys/privKey.pem", "-RSAPublicKey_out", "-out",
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
  // Started from top to bottom, each one listening before the next is launched, so a program that
  // needs another at startup must stand below it. Where the last field is false, a build without
  // the program is accepted, but one that exists and does not listen still fails start().
  const Program programs[] = {
      {"serialKeeper", {log + "serialKeeper"}, ports::kIdSource, true},
      {"settingsKeeper", {log + "settingsKeeper"}, ports::kSettingsKeeper, true},
      {"catalogKeeper", {log + "catalogKeeper"}, ports::kCatalogKeeper, true},
      {"backlogKeeper", {log + "backlogKeeper_req"}, ports::kRequestQueue, false},
      {"backlogKeeper", {log + "backlogKeeper_fwd", "1"}, ports::kForwardQueue, false},
      {"replyStore", {log + "replyStore"}, ports::kReplyStore, false},
      {"expiryWatch", {log + "expiryWatch"}, ports::kExpiryWatch, false},
      {"relayHub", {log + "relayHub"}, ports::kRelayHub, false},
      {"callHub", {log + "callHub_sync", "0"}, ports::kCallHubSync, true},
      {"callHub", {log + "callHub_async", "1"}, ports::kCallHubAsync, true},
      {"frontHub", {log + "frontHub"}, ports::kFrontHub, true},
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
  // Listing the web server's own port leaves the server out, and the setup is then complete.
  if (skipped(http_port_)) return true;
  return startWebServer(options.web_server);
}

bool ServerRig::startWebServer(WebServer web_server) {
  std::string entry_gate = findProgram("entryGate");
  if (entry_gate.empty()) {
    error_ = "program entryGate is not built";
    return false;
  }
  // The order matters: the entry at index 2 is overwritten below when entryGate runs from a copy,
  // so new variables belong at the end.
  std::vector<std::string> http_env = {
      "QUORVANE_HTTP_DIR=" + root_ + "/http",
      "QUORVANE_HTTP_PORT=" + std::to_string(http_port_),
      "QUORVANE_ENTRYGATE=" + entry_gate,
  };
  if (web_server == WebServer::kLighttpd) {
    std::string http_conf =
        webServerConfig("lighttpd.conf", "\"127.0.0.1\"", "\"" + http_bind_ + "\"");
    if (http_conf.empty()) return false;
    // -D keeps lighttpd in the foreground, so the child that the rig holds is the server itself.
    return startProcess("/usr/sbin/lighttpd", {"-D", "-f", http_conf}, http_port_, http_env, true);
  }
  const std::string apache_conf =
      webServerConfig("apache2.conf", "Listen 127.0.0.1:", "Listen " + http_bind_ + ":");
  if (apache_conf.empty()) return false;
  // Apache runs CGI programs as its User when started as root: that user
  // reads server.conf and writes the spool, as in an installation.
  const char kCgiUser[] = "www-data";
  http_env.push_back(std::string("QUORVANE_CGI_USER=") + kCgiUser);
  // Without root there is no change of user, so the rights below need no adjustment.
  if (geteuid() == 0) {
    passwd* user = getpwnam(kCgiUser);
    if (user == nullptr) {
      error_ = std::string("no user ") + kCgiUser + " for Apache's CGI programs";
      return false;
    }
    // The CGI user has to pass through the root folder to reach the configuration, the spool and a
    // copied entryGate.
    chmod(root_.c_str(), 0755);
    if (!reachableBy(*user, entry_gate)) {
      // A build tree the user cannot enter (a checkout below /root): the
      // program and its libraries from there are run from a copy.
      entry_gate = copyWithBuildLibraries(entry_gate, root_ + "/cgi-bin");
      // The copy is tested as well, since a folder above root_ can also be closed to that user.
      if (entry_gate.empty() || !reachableBy(*user, entry_gate)) {
        error_ = std::string("entryGate cannot be run by ") + kCgiUser;
        return false;
      }
      http_env[2] = "QUORVANE_ENTRYGATE=" + entry_gate;
    }
    // As an installation sets it up: the server's user owns the spool, the
    // CGI user's group shares it, and new files take that group.
    if (chown(spoolDir().c_str(), geteuid(), user->pw_gid) != 0 ||
        chmod(spoolDir().c_str(), 02770) != 0) {
      error_ = "cannot share the spool folder with " + std::string(kCgiUser);
      return false;
    }
  }
  // On its way down Apache signals its whole process group: a session of
  // its own keeps that away from the test (setsid execs it under the same
  // pid, so stop() still reaches it).
  return startProcess("/usr/bin/setsid", {"/usr/sbin/apache2", "-f", apache_conf, "-DFOREGROUND"},
                      http_port_, http_env, true);
}

std::string ServerRig::webServerConfig(const std::string& name, const std::string& loopback_bind,
                                       const std::string& bind) {
  const std::string config = sourceDir() + "/examples/config/" + name;
  // On the loopback address the repository's file is used in place, without a copy.
  if (http_bind_ == "127.0.0.1") return config;
  // Another machine reaches this one on another address: a copy that
  // listens there.
  std::string text = readFile(config);
  replaceAll(&text, loopback_bind, bind);
  const std::string copy = root_ + "/http/" + name;
  if (!writeFile(copy, text)) {
    error_ = "cannot write " + copy;
    return "";
  }
  return copy;
}

void ServerRig::stop() {
  // All programs are signalled before any is waited for, so they shut down at the same time and
  // not one after another. The reverse order signals the web server, started last, first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) (*it)->signal(SIGTERM);
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) (*it)->wait(3000);
  children_.clear();
  // The entries hold indices into children_, so they must not outlive it.
  launches_.clear();
}

// The entry in launches_ stays after the kill, which is what lets restartProgram() bring the
// program back on the same port.
bool ServerRig::killProgram(int port, int signal_number) {
  auto known = launches_.find(port);
  if (known == launches_.end() || !children_[known->second.child]->running()) return false;
  children_[known->second.child]->stop(signal_number, 3000);
  return true;
}

bool ServerRig::restartProgram(int port) {
  auto known = launches_.find(port);
  if (known == launches_.end()) {
    error_ = "nothing was started on " + std::to_string(port);
    return false;
  }
  // A copy, because startProcess() takes these values by reference and can itself assign to the
  // entry in launches_.
  const Launch launch = known->second;
  if (children_[launch.child]->running()) children_[launch.child]->stop(SIGTERM, 3000);
  // Passed as required: the program ran before, so a missing one is now an error even if it was
  // optional at first.
  return startProcess(launch.name, launch.args, port, launch.env, true);
}

int ServerRig::pidOf(int port) const {
  auto known = launches_.find(port);
  // An entry outlives its process, so finding the port is not enough and the process is asked as
  // well.
  if (known == launches_.end() || !children_[known->second.child]->running()) return -1;
  return children_[known->second.child]->pid();
}

HttpReply ServerRig::post(const std::string& body, const std::string& content_type) const {
  HttpReply reply;
  std::string base = root_ + "/tmp_post_" + std::to_string(temp_counter++);
  std::string body_path = base + ".body";
  std::string head_path = base + ".head";
  std::string out_path = base + ".out";
  writeFile(body_path, body);
  test::NetnsScope scope(netns_);
  std::string curl_output;
  // The empty "Expect:" stops curl from asking for a 100 Continue, whose header block would come
  // first in the head file and be read as the answer's status. Without -f, an HTTP error such as
  // 500 still counts as a completed run and its status is parsed.
  int rc = runCommand({"curl", "-sS", "--max-time", "120", "-D", head_path, "-o", out_path, "-H",
                       "Content-Type: " + content_type, "-H", "SOAPAction: \"\"", "-H",
                       "Expect:", "--data-binary", "@" + body_path, url()},
                      &curl_output);
  reply.raw_head = readFile(head_path);
  reply.body = readFile(out_path);
  unlink(body_path.c_str());
  unlink(head_path.c_str());
  unlink(out_path.c_str());
  // After a failed run ok stays false, but whatever arrived remains in raw_head and body for the
  // test's message.
  if (rc != 0) return reply;
  std::istringstream head(reply.raw_head);
  std::string line;
  if (!std::getline(head, line)) return reply;
  size_t space = line.find(' ');
  // "HTTP/1.1 200 OK" has its first space at 8, and atoi() reads from 9 up to the next space,
  // giving 200.
  if (space != std::string::npos) reply.status = std::atoi(line.c_str() + space + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    // This also passes over the empty line that ends the header block.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // The cast to unsigned char is needed because tolower() is undefined for negative values other
    // than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    // A value of spaces only becomes empty, since erase() then gets npos as its length. A header
    // that occurs more than once keeps its last value.
    value.erase(0, value.find_first_not_of(' '));
    reply.headers[name] = value;
  }
  reply.ok = reply.status != 0;
  return reply;
}

std::string ServerRig::sendRaw(const std::string& bytes) const {
  return sendRawTo(http_port_, bytes, netns_);
}

// A failure to connect gives "", the same as a server that closes without answering, so callers
// cannot tell the two apart.
std::string ServerRig::sendRawTo(int port, const std::string& bytes, const std::string& netns) {
  test::NetnsScope scope(netns);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error instead of a SIGPIPE that would end the test; an answer sent
      // before the close can still be read below.
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    char buffer[4096];
    // Reading goes on until the server closes the connection or an error occurs, so a request that
    // keeps the connection open holds the caller for that long.
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

}  // namespace e2e
}  // namespace Quorvane
