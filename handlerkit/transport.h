#ifndef QUORVANE_HANDLERKIT_TRANSPORT_H_
#define QUORVANE_HANDLERKIT_TRANSPORT_H_

#include <stdarg.h>

#include "basekit/basekit.h"

namespace Quorvane {
namespace handlerkit {

struct Transport;

// What reading a request's header found.
struct RequestHeader {
  long content_length = 0;
  bool length_out_of_range = false;  // refused: negative, too big, no fit
  bool charset_unsafe = false;       // refused: not a charset name
};

// One row of the transport table: how a service gets its request and
// writes its answer over one kind of connection.
struct QuorvaneServiceConnection {
  const char* name;
  int (*create)(Transport* transport, va_list args);
  // Fills header and the NUL-terminated charset (empty: none).
  int (*readHeader)(Transport* transport, RequestHeader* header, QuorvaneByteArray charset);
  int (*readBody)(Transport* transport, long length, QuorvaneByteArray body);
  // Writes the answer bytes with the transport's framing.
  int (*write)(Transport* transport, const char* charset, QuorvaneByteArray response);
  bool loop_allowed;
};

// A transport: the standard-I/O stream of the process and its table row.
// Used by one thread.
struct Transport {
  QuorvaneObjectHeader object;
  QuorvaneStream stream = nullptr;
  const QuorvaneServiceConnection* connection = nullptr;
};

// The row named exactly name, or nullptr.
const QuorvaneServiceConnection* findConnection(const char* name);

// Allocates a transport for connection and runs its create. On failure
// *out stays NULL and nothing is left allocated.
int createTransport(const QuorvaneServiceConnection* connection, va_list args, Transport** out);

}  // namespace handlerkit
}  // namespace Quorvane

#endif  // QUORVANE_HANDLERKIT_TRANSPORT_H_
