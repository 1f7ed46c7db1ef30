// The CGI request body as entryGate reads it: the input's first line is the
// CONTENT_TYPE variable, the rest the body on standard input (its length in
// CONTENT_LENGTH, or for a body of odd length none, as Apache hands on a
// chunked body). Also the charset found in an answer's HTTP-style header
// and the conversion to UTF-8, as callHub makes them.

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "envelope/charset/charset.h"
#include "fuzz/fuzz_util.h"

namespace {

// Standard input becomes a memory file holding body.
void setStdin(const std::string& body) {
  static int fd = memfd_create("fuzz-stdin", 0);
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) {
    abort();
  }
  lseek(fd, 0, SEEK_SET);
  if (dup2(fd, 0) < 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzText(data, size);
  size_t line_end = text.find('\n');
  std::string type = text.substr(0, line_end);
  std::string body = line_end == std::string::npos ? "" : text.substr(line_end + 1);
  if (type.find('\0') != std::string::npos) type.resize(type.find('\0'));
  setenv("CONTENT_TYPE", type.c_str(), 1);
  if (body.size() % 2 == 0) {
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
  } else {
    unsetenv("CONTENT_LENGTH");
  }
  setStdin(body);
  std::string received;
  Quorvane::recvStdinCGI(received);

  std::string answer = text;
  std::string from;
  std::string to;
  if (Quorvane::getEncodingCharset(answer, from, to, false)) {
    Quorvane::replaceXmlEncoding(answer, to);
    Quorvane::convertEncoding(answer, from, to);
  }
  return 0;
}
