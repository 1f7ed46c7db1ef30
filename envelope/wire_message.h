#ifndef QUORVANE_ENVELOPE_WIRE_MESSAGE_H_
#define QUORVANE_ENVELOPE_WIRE_MESSAGE_H_

#include <string>

// The forward request that relayHub posts to another server, exported by
// wirekit. Stateless and thread-safe.

// "POST <target> HTTP/1.0", "SOAPAction: \"<soapAction>\"" and
// "Content-Length: <bytes of body>" lines, each ended by LF, an empty line
// and the body unchanged. A target that holds a blank or a control
// character, or a SOAPAction that holds a control character (either would
// let it add request lines), is refused: the result is "" and one line is
// logged.
std::string createHTTPMessage(const std::string& target, const std::string& body,
                              const std::string& soapAction);

// The envelope from its first "<" on; "" and one log line when there is no
// "<".
std::string removeHTTPHeader(std::string& message);

#endif  // QUORVANE_ENVELOPE_WIRE_MESSAGE_H_
