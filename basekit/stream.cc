/*
 * Reads and writes bytes over a pair of C FILE handles and reports failures as return codes. The
 * two readers collect bytes in a local string and pass them to the caller's byte array, also when
 * the stream ends early. The writer bypasses stdio's buffer and uses the descriptor, so it has to
 * flush the buffer first. A failed allocation while reading becomes a code, because no exception
 * may cross the C interface.
 */
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "basekit/internal/records.h"

using Quorvane::internal::setBytes;

extern "C" {

int QuorvaneCStdioCreateForStdio(QuorvaneStream* stream) {
  return QuorvaneCStdioCreateForFiles(stdin, stdout, stream);
}

// Either handle may be null here; a read or write that needs the missing one then returns
// QUORVANE_ERR_INVALID_ARG.
int QuorvaneCStdioCreateForFiles(FILE* in, FILE* out, QuorvaneStream* stream) {
  if (stream == nullptr) return QUORVANE_ERR_INVALID_ARG;
  QuorvaneStreamRec* s = new (std::nothrow) QuorvaneStreamRec;
  if (s == nullptr) return QUORVANE_ERR_NO_MEMORY;
  s->in = in;
  s->out = out;
  *stream = s;
  return QUORVANE_SUCCESS;
}

// The flag has no effect: POSIX stdio makes no difference between text and binary, so just the
// handle is checked.
int QuorvaneCStdioSetBinaryMode(QuorvaneStream stream, int /*binary*/) {
  return stream == nullptr ? QUORVANE_ERR_INVALID_ARG : QUORVANE_SUCCESS;
}

int QuorvaneCStdioRelease(QuorvaneStream stream) { return QuorvaneStreamRelease(stream); }

// The delimiter stays at the end of the returned bytes. If the stream ends before it appears, the
// bytes read so far are still handed over, with QUORVANE_ERR_END_OF_STREAM as the result.
int QuorvaneStreamReadToDelm(QuorvaneStream stream, const void* delimiter, size_t length,
                             QuorvaneByteArray bytes) {
  if (stream == nullptr || stream->in == nullptr || delimiter == nullptr || length == 0 ||
      bytes == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  const char* delim = static_cast<const char*>(delimiter);
  std::string data;
  int rc = QUORVANE_SUCCESS;
  try {
    for (;;) {
      int c = getc(stream->in);
      if (c == EOF) {
        rc = ferror(stream->in) ? QUORVANE_ERR_READ : QUORVANE_ERR_END_OF_STREAM;
        break;
      }
      data.push_back(static_cast<char>(c));
      // Compares the last length bytes after each new one. With the two-byte delimiter CR LF and
      // the input "ab" CR LF, the match comes at size 4, on bytes 2 and 3.
      if (data.size() >= length &&
          std::memcmp(data.data() + data.size() - length, delim, length) == 0) {
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  int set = setBytes(bytes, data.data(), data.size());
  // A stream error takes precedence over the result of storing the bytes.
  return rc != QUORVANE_SUCCESS ? rc : set;
}

int QuorvaneStreamReadWithSize(QuorvaneStream stream, size_t size, QuorvaneByteArray bytes) {
  if (stream == nullptr || stream->in == nullptr || bytes == nullptr) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // The size often comes from a peer's header: grow with what arrives
  // instead of allocating it up front.
  std::string data;
  char chunk[65536];
  int rc = QUORVANE_SUCCESS;
  try {
    while (data.size() < size) {
      // Never asks for more than is still missing, so bytes of the next message stay in the
      // stream. A size of 100000 is read as 65536 and then 34464.
      size_t want = std::min(sizeof(chunk), size - data.size());
      size_t got = fread(chunk, 1, want, stream->in);
      data.append(chunk, got);
      // fread returns short only on end of file or error, and ferror tells which.
      if (got < want) {
        rc = ferror(stream->in) ? QUORVANE_ERR_READ : QUORVANE_ERR_END_OF_STREAM;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  int set = setBytes(bytes, data.data(), data.size());
  return rc != QUORVANE_SUCCESS ? rc : set;
}

int QuorvaneStreamWrite(QuorvaneStream stream, const void* data, size_t size) {
  if (stream == nullptr || stream->out == nullptr || (data == nullptr && size > 0)) {
    return QUORVANE_ERR_INVALID_ARG;
  }
  // Straight to the descriptor, so a header and its body leave in one write.
  if (fflush(stream->out) != 0) return QUORVANE_ERR_WRITE;
  int fd = fileno(stream->out);
  if (fd < 0) return QUORVANE_ERR_WRITE;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // write may take just part of the data; the loop then goes on from the first byte not yet
    // written.
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return QUORVANE_ERR_WRITE;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return QUORVANE_SUCCESS;
}

int QuorvaneStreamRelease(QuorvaneStream stream) {
  delete stream;
  return QUORVANE_SUCCESS;
}

}  // extern "C"
