#ifndef QUORVANE_PLATFORM_LOG_H_
#define QUORVANE_PLATFORM_LOG_H_

#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {
namespace platform {

// Log lines go to standard error (the "error stream") or standard output,
// which every server process redirects into its log file. Each call appends
// one line feed and hands the whole line to one write(2), so lines of
// concurrent threads never interleave and a killed process loses no line.
// Thread-safe.
void errLine(const std::string& text);
void outLine(const std::string& text);

// Writes text exactly as given (no line feed added), in one write(2).
void errText(const std::string& text);
void outText(const std::string& text);

// A text that came from outside (a message id, a URL, an operation name, a
// header value), fit to stand inside one log line: a backslash is written
// as two, CR, LF and TAB as \r, \n and \t, every other control byte as
// \xHH, so no input can end a line or forge the next one. Other bytes,
// UTF-8 included, stay as they are.
std::string logSafe(const std::string& text);

// Opens a process's log file for appending, creating it when missing: a
// restart keeps the lines of the run before it (rotation is the job of
// logrotate with copytruncate). The file is owner-only, also one left
// wider by an earlier run: its lines carry message ids. Returns the
// descriptor (close-on-exec), invalid when the file cannot be opened.
UniqueFd openLogFile(const std::string& path);

// The system's text for an errno value ("Permission denied"), for the
// failure lines that say why a call failed.
std::string systemReason(int error_number);

// "uid <n>, gid <n>" of this process (effective ids), for failure lines
// that tell which user was refused.
std::string processIds();

}  // namespace platform
}  // namespace Quorvane

#endif  // QUORVANE_PLATFORM_LOG_H_
