#ifndef QUORVANE_CORE_CONFIG_CONF_TEXT_H_
#define QUORVANE_CORE_CONFIG_CONF_TEXT_H_

#include <string>
#include <vector>

namespace Quorvane {

// Reads one setting of a server.conf text without an XML library, for a
// program that starts once per request (entryGate) and needs one value: a
// library of the size of libxml2 costs more to load than the whole request.
// It takes what SrvConf's getters take for a path of element names with
// "=?" on the last step: the first element of each name in turn below the
// root, and the text directly in the last one. A text it does not read as
// well-formed XML in UTF-8, US-ASCII or ISO-8859-1 fails as SrvConf's parse
// does.
//
// Thread-safe (no state).
class ConfText {
 public:
  // Parses text. False when it is not well-formed (or in another encoding).
  static bool firstText(const std::string& text, const std::vector<std::string>& steps,
                        std::string* value);

  // getSoapMessageSpoolPath() of the server.conf in the configuration
  // directory. False, after the lines SrvConf's constructor logs, when the
  // file cannot be read or parsed.
  static bool soapMessageSpoolPath(std::string* path);
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CONFIG_CONF_TEXT_H_
