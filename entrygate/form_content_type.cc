#include "entrygate/form_content_type.h"

namespace Quorvane {

bool isFormContentType(const std::string& content_type) {
  // The media type: what stands before the parameters, without blanks.
  std::string media_type;
  for (char c : content_type.substr(0, content_type.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    media_type += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return media_type == "application/x-www-form-urlencoded" || media_type == "multipart/form-data" ||
         media_type == "text/plain";
}

}  // namespace Quorvane
