#include "fronthub/testing/front_hub_system.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/common/constants.h"
#include "core/common/ports.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/spooltext/spool_text.h"
#include "testing/envelope_text.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/server_conf.h"
#include "testing/temp_root.h"
#include "testing/wait.h"

namespace Quorvane {
namespace test {

const char* const FrontHubSystem::kOwnUrl = "http://me.example/cgi-bin/entryGate";
const char* const FrontHubSystem::kOtherUrl = "http://other.example/cgi-bin/entryGate";

namespace {

const char kSsml[] =
    "<?xml version=\"1.0\"?>\n"
    "<SSML><service nsuri=\"urn:test-service\">"
    "<operation type=\"fast\">echo</operation>"
    "<operation type=\"bare\">noTtl</operation>"
    "<connection name=\"fast\"><synchronizedTTL>10</synchronizedTTL>"
    "<asynchronizedTTL>10</asynchronizedTTL><StdIO><exec prog=\"/bin/cat\"/></StdIO>"
    "</connection>"
    "<connection name=\"bare\"><StdIO><exec prog=\"/bin/cat\"/></StdIO></connection>"
    // Offered, but nothing to call: a type naming no connection, and a
    // connection whose method callHub cannot call.
    "<operation type=\"nowhere\">lost</operation>"
    "<operation type=\"pipe\">piped</operation>"
    "<connection name=\"pipe\"><synchronizedTTL>10</synchronizedTTL><FIFO/></connection>"
    "</service></SSML>\n";

std::string serverConf(const std::string& root, const FrontHubSystem::Options& options) {
  test::ServerConf conf;
  conf.logPath(root + "/log/")
      .spoolPath(root + "/spool/")
      .tablePath(root + "/table/")
      .keysPath(root + "/keys/")
      .ssmlPath(root + "/ssml/")
      .backward("http", "me.example", 80, "/cgi-bin/entryGate")
      .addSignature(options.signing);
  if (options.forwarder) conf.forwarder("http", "other.example", 80, "/cgi-bin/entryGate");
  return conf.text();
}

}  // namespace

FrontHubSystem::FrontHubSystem()
    : callHub(ports::kCallHubSync),
      asyncCallHub(ports::kCallHubAsync),
      relayHub(ports::kRelayHub),
      replyStore(ports::kReplyStore),
      expiryWatch(ports::kExpiryWatch) {}

FrontHubSystem::~FrontHubSystem() {
  stop();
  removeTree(root_);
}

pid_t FrontHubSystem::startLogged(const std::string& program, const std::string& log,
                                  const std::vector<std::string>& extra) {
  std::vector<std::string> args = {root_ + "/log/" + log};
  args.insert(args.end(), extra.begin(), extra.end());
  return startProgram(program, args);
}

bool FrontHubSystem::start(const Options& options) {
  root_ = makeTempDir("fronthub_system_");
  if (root_.empty()) return false;
  ::setenv("QUORVANE_ROOT", root_.c_str(), 1);
  for (const char* dir : {"/quorvane", "/quorvane/etc", "/Quorvane", "/Quorvane/var", "/log",
                          "/spool", "/table", "/keys", "/ssml"}) {
    ::mkdir((root_ + dir).c_str(), 0700);
  }
  spool_dir_ = root_ + "/spool/";
  if (!writeFile(root_ + "/quorvane/etc/server.conf", serverConf(root_, options)) ||
      !writeFile(root_ + "/ssml/test.ssml", kSsml)) {
    return false;
  }
  std::string keygen =
      "openssl genrsa -traditional -out " + root_ + "/keys/privKey.pem 1024 >/dev/null 2>&1";
  if (std::system(keygen.c_str()) != 0) return false;

  serial_ = startLogged(SERIALKEEPER_PATH, "serialKeeper", {});
  settings_ = startLogged(SETTINGSKEEPER_PATH, "settingsKeeper", {});
  if (!waitForPort(ports::kIdSource, 5000) || !waitForPort(ports::kSettingsKeeper, 5000))
    return false;
  if (!startCatalog()) return false;
  for (FakeChannelPeer* peer : {&callHub, &asyncCallHub, &relayHub, &replyStore, &expiryWatch}) {
    if (!peer->start()) return false;
  }
  return startQueue(false) && startQueue(true) && startFrontHub();
}

bool FrontHubSystem::startFrontHub() {
  front_hub_ = startLogged(FRONTHUB_PATH, "frontHub", {});
  return waitForPort(ports::kFrontHub, 5000);
}

void FrontHubSystem::stopFrontHub() {
  stopProgram(front_hub_);
  front_hub_ = -1;
}

bool FrontHubSystem::startCatalog() {
  catalog_ = startLogged(CATALOGKEEPER_PATH, "catalogKeeper", {});
  return waitForPort(ports::kCatalogKeeper, 5000);
}

void FrontHubSystem::stopCatalog() {
  stopProgram(catalog_);
  catalog_ = -1;
}

bool FrontHubSystem::startQueue(bool forward) {
  pid_t& pid = forward ? forward_queue_ : request_queue_;
  pid = forward ? startLogged(BACKLOGKEEPER_PATH, "backlogKeeper_fwd", {"1"})
                : startLogged(BACKLOGKEEPER_PATH, "backlogKeeper_req", {});
  return waitForPort(forward ? ports::kForwardQueue : ports::kRequestQueue, 5000);
}

void FrontHubSystem::stopQueue(bool forward, int signal_number) {
  pid_t& pid = forward ? forward_queue_ : request_queue_;
  stopProgram(pid, signal_number);
  pid = -1;
}

void FrontHubSystem::stop() {
  stopFrontHub();
  stopQueue(false);
  stopQueue(true);
  for (pid_t* pid : {&catalog_, &settings_, &serial_}) {
    stopProgram(*pid);
    *pid = -1;
  }
  for (FakeChannelPeer* peer : {&callHub, &asyncCallHub, &relayHub, &replyStore, &expiryWatch}) {
    peer->stop();
  }
}

std::string FrontHubSystem::store(const std::string& text) {
  return putSpoolData(text, spool_dir_);
}

std::string FrontHubSystem::load(const std::string& id) { return getSpoolData(id, spool_dir_); }

std::string FrontHubSystem::frontHubLog() const {
  return test::readSettledFile(root_ + "/log/frontHub.log");
}

FrontHubSystem::Answer FrontHubSystem::call(const std::string& request, std::string* request_id) {
  std::string id = store(request);
  if (request_id != nullptr) *request_id = id;
  return sendChannelJob(
      std::make_unique<MsgDrvChnlSelector>(), id,
      [this](const std::string& answer_id) { return load(answer_id); }, channel::kDelivered);
}

std::string requestEnvelope(const std::string& operation, const std::string& block) {
  return test::soapEnvelope(
      block,
      "<m:" + operation + " xmlns:m=\"urn:test-service\"><text>hello</text></m:" + operation + ">");
}

std::string emptyBodyEnvelope(const std::string& block) {
  return "<?xml version=\"1.0\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Header><qh:quorvane-header-block xmlns:qh=\"urn:quorvane-test\">" +
         block +
         "</qh:quorvane-header-block></SOAP-ENV:Header><SOAP-ENV:Body/></SOAP-ENV:Envelope>\n";
}

bool isSigned(const std::string& text) { return text.find("SignatureValue") != std::string::npos; }

}  // namespace test
}  // namespace Quorvane
