#ifndef QUORVANE_PLATFORM_LINE_ENDS_H_
#define QUORVANE_PLATFORM_LINE_ENDS_H_

#include <string>

namespace Quorvane {
namespace platform {

// Text-mode line ends, for the spool files and the CGI body: each is one
// pass over the text, copying the runs between line ends whole. Free
// functions without state: safe from any thread.

// Every line feed preceded by a carriage return (one already there is
// kept: "\r\n" becomes "\r\r\n").
std::string withCrLf(const std::string& text);

// Every CR LF pair back to a line feed, in place; any other carriage
// return stays.
void dropCrBeforeLf(std::string* text);

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_LINE_ENDS_H_
