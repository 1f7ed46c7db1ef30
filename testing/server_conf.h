#ifndef QUORVANE_TESTING_SERVER_CONF_H_
#define QUORVANE_TESTING_SERVER_CONF_H_

// Builds the server.conf of a test: each call adds one setting, text()
// writes them in the file's layout. Not thread-safe.

#include <string>
#include <vector>

namespace Quorvane {
namespace test {

class ServerConf {
 public:
  ServerConf& logPath(const std::string& dir);
  ServerConf& spoolPath(const std::string& dir);  // spool/soap_message/path
  ServerConf& tablePath(const std::string& dir);  // spool/async_table/path
  ServerConf& keysPath(const std::string& dir);   // security/keys/path
  ServerConf& ssmlPath(const std::string& dir);
  // backward: protocol, hostname, port and cgi_location.
  ServerConf& backward(const std::string& protocol, const std::string& host, int port,
                       const std::string& cgi_location);
  // backward with nothing but these hostname values.
  ServerConf& backwardHosts(const std::vector<std::string>& hosts);
  ServerConf& forwarder(const std::string& protocol, const std::string& host, int port,
                        const std::string& cgi_location);
  ServerConf& addSignature(bool on);
  // Elements of server_conf that no call above writes, as they stand.
  ServerConf& raw(const std::string& xml);

  // "<?xml version=\"1.0\"?>\n<server_conf>...</server_conf>\n".
  std::string text() const;
  // Writes text() to <root>/quorvane/etc/server.conf (the folder must
  // exist). False on failure.
  bool writeUnder(const std::string& root) const;

 private:
  std::string log_, spool_, table_, keys_, ssml_, backward_, forwarder_, signature_, raw_;
};

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_TESTING_SERVER_CONF_H_
