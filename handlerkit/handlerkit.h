#ifndef QUORVANE_HANDLERKIT_HANDLERKIT_H_
#define QUORVANE_HANDLERKIT_HANDLERKIT_H_

// handlerkit: the library a service program is written with. The program
// creates a service over a transport, registers one handler per operation
// name (and optionally a default handler) and runs it. A run reads one SOAP
// request, hands its envelope to the handler registered under the local
// name of the first Body element, and writes the handler's answer, or a
// fixed fault document, with its header lines to standard output.
//
// Transports ("stdio" or "cgi", matched exactly):
//  - "stdio": the request comes on standard input in an HTTP-style frame
//    (header lines up to an empty line, then Content-Length bytes); the
//    answer goes out as "HTTP/1.1 200 OK", Content-Type and Content-Length
//    lines, an empty line and the envelope. With the loop flag the service
//    answers request after request until the input ends or a write fails.
//  - "cgi": the request is the CGI body (CONTENT_LENGTH, CONTENT_TYPE);
//    the answer is the CGI header lines and the envelope. No looping.
//
// Requests longer than 1,048,576 bytes are refused with the fault document.
// The answer is written in the request's charset.
//
// Every function returns 0 on success or a code: 0x20000001 bad argument,
// 0x10001 out of memory, 0x10002 value out of range, -1 no handler, or a
// basekit code passed on (basekit/basekit.h).
//
// Thread-safety: a service belongs to one thread; nothing is locked.
// Different services may be used by different threads.

#include <wchar.h>

#include "basekit/basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvaneServiceRec* QuorvaneService;

// A handler: on success it stores a new answer envelope in *response
// (which the library serialises and releases) and returns 0; any other
// result is answered with the fault document carrying that code. The
// request envelope belongs to the library.
typedef int (*QuorvaneServiceFunc)(QuorvaneEnvelope request, QuorvaneEnvelope* response,
                                   void* userData);

// Creates a service named serviceName over the transport connectType.
// isLoop non-zero asks to serve request after request ("stdio" only). The
// arguments after isLoop are handed to the transport, which ignores them.
// On failure *service is set to NULL.
int QuorvaneServiceCreateMB(QuorvaneService* service, const char* serviceName,
                            const char* connectType, int isLoop, ...);
int QuorvaneServiceCreateWC(QuorvaneService* service, const wchar_t* serviceName,
                            const char* connectType, int isLoop, ...);

// Registers handler for operationName (the local name of a request's first
// Body element), replacing an earlier one; NULL registers the default
// handler, used for every operation without a handler of its own.
int QuorvaneServiceRegisterMB(QuorvaneService service, const char* operationName,
                              QuorvaneServiceFunc handler, void* userData);
int QuorvaneServiceRegisterWC(QuorvaneService service, const wchar_t* operationName,
                              QuorvaneServiceFunc handler, void* userData);

// Serves one request, or, with the loop flag, requests until an error
// (the end of the input included), whose code it returns.
int QuorvaneServiceRun(QuorvaneService service);

// Releases the service and all it owns. NULL does nothing.
int QuorvaneServiceRelease(QuorvaneService service);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUORVANE_HANDLERKIT_HANDLERKIT_H_
