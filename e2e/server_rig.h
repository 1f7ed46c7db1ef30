#ifndef QUORVANE_E2E_SERVER_RIG_H_
#define QUORVANE_E2E_SERVER_RIG_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/process.h"

namespace Quorvane {
namespace e2e {

// One HTTP answer as curl received it.
struct HttpReply {
  bool ok = false;  // curl ran and an HTTP answer came back
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string raw_head;                        // status line and header lines as received
  std::string body;                            // the bytes after the empty line
};

// The whole server on one machine for end-to-end tests: a fresh
// QUORVANE_ROOT with server.conf, SSML files and a key pair, every server
// program that the build has (keepers, id source, queues, frontHub, both
// callHub instances and whatever later programs exist), and lighttpd or
// Apache with the repository's configuration in front, running entryGate. Tests run
// in a network namespace of their own, so the fixed ports are theirs.
//
// Programs are found by name below QUORVANE_TEST_BIN_DIR; the repository
// by QUORVANE_SOURCE_DIR. Not thread-safe, except post(), which many
// threads may call at once.
class ServerRig {
 public:
  // The web server in front, each with its configuration from
  // examples/config/.
  enum class WebServer { kLighttpd, kApache };

  struct Options {
    bool add_signature = false;
    int http_port = 8080;
    WebServer web_server = WebServer::kLighttpd;
    // Extra SSML documents: file name and content. "@ECHO_SERVICE@" and
    // "@SLOW_SERVICE@" in them stand for the example programs' paths.
    std::vector<std::pair<std::string, std::string>> ssml;
    // Ports whose program is not started (a test stands in for it); 80 or
    // any http_port leaves out the web server.
    std::vector<int> skip_ports;
    // The host name of the server's own URL (server.conf's backward host).
    std::string host_name = "localhost";
    // The address the web server listens on; another machine needs
    // "0.0.0.0".
    std::string http_bind = "127.0.0.1";
    // The network namespace (its file, test::PeerNetwork::path()) that
    // the whole server runs in and post() and sendRaw() reach it from;
    // "" for the caller's.
    std::string netns;
  };

  ServerRig();
  ~ServerRig();  // stops everything it started
  ServerRig(const ServerRig&) = delete;
  ServerRig& operator=(const ServerRig&) = delete;

  // Sets everything up and starts it. False, with error() telling why,
  // when a required program is missing or something does not come up.
  bool start(const Options& options);
  void stop();
  const std::string& error() const { return error_; }

  // Ends the program that listens on port with signal_number (SIGKILL by
  // default) and reaps it; false when the rig did not start one there.
  bool killProgram(int port, int signal_number = 9);
  // Starts the program of port again as it was started first and waits
  // until it listens; false, with error() telling why, otherwise.
  bool restartProgram(int port);
  // The pid of the program that listens on port, -1 when none runs.
  int pidOf(int port) const;

  const std::string& root() const { return root_; }
  std::string keyDir() const { return root_ + "/quorvane/etc/keys/"; }
  std::string spoolDir() const { return root_ + "/Quorvane/var/spool/"; }
  // Spool files as the spool store keeps them (a line feed as CR LF).
  bool putSpool(const std::string& id, const std::string& text) const;
  std::string getSpool(const std::string& id) const;
  std::string url() const;
  // The server's own URL as other servers name it.
  std::string ownUrl() const;
  // Everything a server program logged, by log name ("relayHub").
  std::string log(const std::string& name) const;

  // POSTs body to the CGI location with curl.
  HttpReply post(const std::string& body,
                 const std::string& content_type = "text/xml; charset=UTF-8") const;
  // Sends raw bytes to the web server and returns everything it answers.
  std::string sendRaw(const std::string& bytes) const;
  // The same for any server on 127.0.0.1:port, from the network namespace
  // netns ("" for the caller's).
  static std::string sendRawTo(int port, const std::string& bytes, const std::string& netns = "");

  // The full path of a built program, "" when the build has none.
  static std::string findProgram(const std::string& name);
  static std::string sourceDir();

 private:
  bool startProcess(const std::string& name, const std::vector<std::string>& args, int port,
                    const std::vector<std::string>& env, bool required);
  std::string substitute(std::string text) const;
  bool startWebServer(WebServer web_server);
  // The web server's configuration file `name` of examples/config/, or a
  // copy of it with loopback_bind replaced by bind when http_bind is not
  // the loopback address; "" (error() set) when the copy is not written.
  std::string webServerConfig(const std::string& name, const std::string& loopback_bind,
                              const std::string& bind);

  std::string root_;
  std::string error_;
  int http_port_;
  std::string host_name_;
  std::string http_bind_;
  std::string netns_;
  std::vector<std::unique_ptr<test::ServerProcess>> children_;
  // How each program was started, by its port, for restartProgram().
  struct Launch {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    size_t child;  // its place in children_
  };
  std::map<int, Launch> launches_;
};

}  // namespace e2e
}  // namespace Quorvane

#endif  // QUORVANE_E2E_SERVER_RIG_H_
