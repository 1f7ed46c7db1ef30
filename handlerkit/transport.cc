/*
 * Moves requests and answers over the standard streams, in an HTTP-style frame or in CGI form. A
 * transport is found by name in a table of functions, created with its own stream, and then used
 * for reading a header, reading a body and writing an answer. The header has to be read first,
 * since it gives the body length and, for stdio, leaves the stream at the first body byte. A bad
 * length or charset is noted in the RequestHeader and not returned as an error, so the caller can
 * still answer.
 */
#include "handlerkit/transport.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "handlerkit/frame.h"

namespace Quorvane {
namespace handlerkit {

namespace {

const char kHeaderEnd[] = "\r\n\r\n";
// Leaves out the closing NUL, which gives 4.
constexpr size_t kHeaderEndSize = sizeof(kHeaderEnd) - 1;

// If setting binary mode fails, the stream stays in the transport and createTransport releases it.
int createStream(Transport* transport, va_list /*args*/) {
  int rc = QuorvaneCStdioCreateForStdio(&transport->stream);
  if (rc != QUORVANE_SUCCESS) return rc;
  return QuorvaneCStdioSetBinaryMode(transport->stream, 1);
}

// Length of the longest end of text that begins the header terminator.
size_t partialTerminator(const std::string& text) {
  // The longest match has to win. Text ending in "\r\n\r" also ends in "\r", and answering 1
  // instead of 3 would make the caller read two bytes too many.
  for (size_t k = kHeaderEndSize - 1; k > 0; --k) {
    if (text.size() >= k && text.compare(text.size() - k, k, kHeaderEnd, k) == 0) {
      return k;
    }
  }
  return 0;
}

// Reads up to and including the first "\r\n\r\n", at most kMaxHeaderBytes.
// Each read asks for no more bytes than the terminator still needs, so not
// one byte of the body is taken.
int readHeaderBlock(QuorvaneStream stream, std::string* header) {
  QuorvaneByteArray piece = nullptr;
  int rc = QuorvaneByteArrayCreate(&piece);
  if (rc != QUORVANE_SUCCESS) return rc;
  for (;;) {
    // Tested before the size limit, so a header that ends exactly at the limit is accepted.
    if (header->size() >= kHeaderEndSize &&
        header->compare(header->size() - kHeaderEndSize, kHeaderEndSize, kHeaderEnd) == 0) {
      break;
    }
    if (header->size() >= kMaxHeaderBytes) {
      rc = QUORVANE_ERR_OUT_OF_RANGE;
      break;
    }
    // After "\r\n" two bytes are missing, so two are read; after an ordinary letter it is four.
    size_t want = kHeaderEndSize - partialTerminator(*header);
    rc = QuorvaneStreamReadWithSize(stream, want, piece);
    if (rc != QUORVANE_SUCCESS) break;
    const unsigned char* data = nullptr;
    size_t size = 0;
    rc = QuorvaneByteArrayGetBeginSizeConst(piece, &data, &size);
    if (rc != QUORVANE_SUCCESS) break;
    header->append(reinterpret_cast<const char*>(data), size);
  }
  QuorvaneByteArrayRelease(piece);
  return rc;
}

int storeCharset(const std::string& found, RequestHeader* header, QuorvaneByteArray charset) {
  if (!isSafeCharset(found)) {
    // The name is dropped and the call still succeeds, so the flag is the only sign of the
    // refusal.
    header->charset_unsafe = true;
    return QuorvaneByteArraySetData(charset, "", 0);
  }
  return QuorvaneByteArraySetData(charset, found.data(), found.size());
}

int stdioReadHeader(Transport* transport, RequestHeader* header, QuorvaneByteArray charset) {
  std::string block;
  int rc = readHeaderBlock(transport->stream, &block);
  if (rc != QUORVANE_SUCCESS) return rc;
  // The length is set to 0 along with the flag, so no half-parsed number is left for a later body
  // read.
  if (contentLengthOfHeader(block, &header->content_length) != LengthResult::kOk) {
    header->length_out_of_range = true;
    header->content_length = 0;
  }
  return storeCharset(charsetOf(block), header, charset);
}

int cgiReadHeader(Transport* /*transport*/, RequestHeader* header, QuorvaneByteArray charset) {
  const char* length = std::getenv("CONTENT_LENGTH");
  header->content_length = 0;
  // An unset variable counts as length 0 and is not an error.
  if (length != nullptr &&
      parseLength(length, std::strlen(length), &header->content_length) != LengthResult::kOk) {
    header->length_out_of_range = true;
    header->content_length = 0;
  }
  const char* type = std::getenv("CONTENT_TYPE");
  // charsetOf gets the bare header value here, but the whole header block in stdioReadHeader.
  return storeCharset(type == nullptr ? std::string() : charsetOf(type), header, charset);
}

int readBody(Transport* transport, long length, QuorvaneByteArray body) {
  // A negative length would become a huge size in the cast below.
  if (length < 0) return QUORVANE_ERR_OUT_OF_RANGE;
  return QuorvaneStreamReadWithSize(transport->stream, static_cast<size_t>(length), body);
}

int writeFramed(Transport* transport, const char* charset, QuorvaneByteArray response,
                bool status_line) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  int rc = QuorvaneByteArrayGetBeginSizeConst(response, &data, &size);
  if (rc != QUORVANE_SUCCESS) return rc;
  if (status_line) {
    rc = QuorvaneStreamWrite(transport->stream, kStatusLine, std::strlen(kStatusLine));
    if (rc != QUORVANE_SUCCESS) return rc;
  }
  std::string out;
  try {
    // The length in the header is the byte count of the response. Header and body are joined so
    // that they go out in one write.
    out = answerHeader(charset, size);
    out.append(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    return QUORVANE_ERR_NO_MEMORY;
  }
  return QuorvaneStreamWrite(transport->stream, out.data(), out.size());
}

int stdioWrite(Transport* transport, const char* charset, QuorvaneByteArray response) {
  return writeFramed(transport, charset, response, true);
}

int cgiWrite(Transport* transport, const char* charset, QuorvaneByteArray response) {
  return writeFramed(transport, charset, response, false);
}

// The two rows differ in where the header comes from, in the status line, and in the last value,
// which is true only for the transport that can loop.
const QuorvaneServiceConnection kConnections[] = {
    {"stdio", createStream, stdioReadHeader, readBody, stdioWrite, true},
    {"cgi", createStream, cgiReadHeader, readBody, cgiWrite, false},
};

// Runs when the object is released. The stream goes first, while the transport that holds it still
// exists.
void freeTransport(void* object) {
  Transport* transport = static_cast<Transport*>(object);
  QuorvaneCStdioRelease(transport->stream);
  QuorvaneObjectReleaseMembers(transport);
  delete transport;
}

}  // namespace

// The result points into the static table and must not be freed. Names match exactly, so "Stdio"
// gives nullptr.
const QuorvaneServiceConnection* findConnection(const char* name) {
  if (name == nullptr) return nullptr;
  for (const QuorvaneServiceConnection& row : kConnections) {
    if (std::strcmp(row.name, name) == 0) return &row;
  }
  return nullptr;
}

int createTransport(const QuorvaneServiceConnection* connection, va_list args, Transport** out) {
  *out = nullptr;
  Transport* transport = new (std::nothrow) Transport;
  if (transport == nullptr) return QUORVANE_ERR_NO_MEMORY;
  transport->connection = connection;
  int rc = connection->create(transport, args);
  // freeTransport takes over only once this succeeds. Until then a failure has to release the
  // stream and the memory by hand, as below.
  if (rc == QUORVANE_SUCCESS) rc = QuorvaneObjectInitialize(transport, freeTransport);
  if (rc != QUORVANE_SUCCESS) {
    QuorvaneCStdioRelease(transport->stream);
    delete transport;
    return rc;
  }
  *out = transport;
  return QUORVANE_SUCCESS;
}

}  // namespace handlerkit
}  // namespace Quorvane
