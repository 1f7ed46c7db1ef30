/*
 * Searches the raw text for a single character and copies the tail, so text that already starts
 * with "<" comes back whole.
 */
#include "envelope/internal/http_cut.h"

#include "platform/log.h"

namespace Quorvane {
namespace internal {

std::string cutToEnvelope(const std::string& message) {
  std::string::size_type at = message.find('<');
  if (at == std::string::npos) {
    platform::errLine("HTTP Message does not contain SOAP Message !");
    return std::string();
  }
  return message.substr(at);
}

}  // namespace internal
}  // namespace Quorvane
