#ifndef QUORVANE_ENTRYGATE_FORM_CONTENT_TYPE_H_
#define QUORVANE_ENTRYGATE_FORM_CONTENT_TYPE_H_

#include <string>

namespace Quorvane {

// True when content_type (a CGI CONTENT_TYPE value) names one of the form
// types a browser posts to any site without asking it first
// (application/x-www-form-urlencoded, multipart/form-data, text/plain), in
// any case and with any parameters. No SOAP client sends them; refusing
// them keeps a page of another site from posting envelopes here.
// Thread-safe.
bool isFormContentType(const std::string& content_type);

}  // namespace Quorvane

#endif  // QUORVANE_ENTRYGATE_FORM_CONTENT_TYPE_H_
