/*
 * Runs a service: a request is read through a transport, parsed, given to the handler registered
 * for its first Body element, and answered with the handler's envelope or a fault document.
 * createService builds the record, registerEntry fills its handler table, and runPass takes one
 * request through, with dispatch choosing the handler. The byte arrays for request, response and
 * charset belong to the service and are reused by every pass, without a lock here. Handlers should
 * be registered before the run, because a request that finds neither its own nor a default entry
 * gets a fault.
 */
#include "handlerkit/handlerkit.h"

#include <stdarg.h>

#include <cstdlib>
#include <new>
#include <string>

#include "handlerkit/frame.h"
#include "handlerkit/transport.h"

using Quorvane::handlerkit::RequestHeader;
using Quorvane::handlerkit::Transport;

namespace {

// Allocated by registerEntry and owned by the service, either as a value in handlers or as
// default_entry. user_data stays the caller's and is never freed here.
struct HandlerEntry {
  QuorvaneServiceFunc handler;
  void* user_data;
};

}  // namespace

// The pointers start as null so that releaseMembers can run after any failed step of
// createService. object has no initial value and is usable only after QuorvaneObjectInitialize.
struct QuorvaneServiceRec {
  QuorvaneObjectHeader object;
  QuorvaneString name = nullptr;
  QuorvaneStringHash handlers = nullptr;
  int loop = 0;
  HandlerEntry* default_entry = nullptr;
  Transport* transport = nullptr;
  QuorvaneByteArray request = nullptr;
  QuorvaneByteArray response = nullptr;
  QuorvaneByteArray charset = nullptr;  // NUL-terminated, empty when none
};

namespace {

void freeEntry(void* value, void* /*user*/) { delete static_cast<HandlerEntry*>(value); }

// Releases what the service holds; safe on a partly built service.
void releaseMembers(QuorvaneServiceRec* service) {
  QuorvaneByteArrayRelease(service->request);
  QuorvaneByteArrayRelease(service->response);
  QuorvaneByteArrayRelease(service->charset);
  if (service->transport != nullptr) QuorvaneObjectRelease(service->transport);
  delete service->default_entry;
  if (service->handlers != nullptr) {
    // The table holds plain pointers, so the entries must be deleted while it can still be walked;
    // after the release they could not be reached.
    QuorvaneStringHashApplyToValues(service->handlers, freeEntry, nullptr);
    QuorvaneStringHashRelease(service->handlers);
  }
  QuorvaneStringRelease(service->name);
}

// Counterpart of createService. QuorvaneUltimate balances its QuorvaneInitialize and comes last,
// when the members have been released.
void freeService(void* object) {
  QuorvaneServiceRec* service = static_cast<QuorvaneServiceRec*>(object);
  releaseMembers(service);
  QuorvaneObjectReleaseMembers(service);
  delete service;
  QuorvaneUltimate();
}

// Takes over name on every path: the early returns release it, later failures do so through
// releaseMembers. *out is set only on success.
int createService(QuorvaneService* out, QuorvaneString name, const char* connect_type, int is_loop,
                  va_list args) {
  const Quorvane::handlerkit::QuorvaneServiceConnection* connection =
      Quorvane::handlerkit::findConnection(connect_type);
  if (connection == nullptr || (is_loop && !connection->loop_allowed)) {
    QuorvaneStringRelease(name);
    return QUORVANE_ERR_INVALID_ARG;
  }
  QuorvaneServiceRec* service = new (std::nothrow) QuorvaneServiceRec;
  if (service == nullptr) {
    QuorvaneStringRelease(name);
    return QUORVANE_ERR_NO_MEMORY;
  }
  service->name = name;
  service->loop = is_loop ? 1 : 0;
  // Each step runs only if all before it succeeded, so rc keeps the first error.
  int rc = Quorvane::handlerkit::createTransport(connection, args, &service->transport);
  if (rc == QUORVANE_SUCCESS) rc = QuorvaneStringHashCreate(&service->handlers);
  if (rc == QUORVANE_SUCCESS) rc = QuorvaneByteArrayCreate(&service->request);
  if (rc == QUORVANE_SUCCESS) rc = QuorvaneByteArrayCreate(&service->response);
  if (rc == QUORVANE_SUCCESS) rc = QuorvaneByteArrayCreate(&service->charset);
  if (rc == QUORVANE_SUCCESS) rc = QuorvaneInitialize(nullptr);
  if (rc == QUORVANE_SUCCESS) {
    rc = QuorvaneObjectInitialize(service, freeService);
    // QuorvaneInitialize has succeeded by now, but freeService will not run for this object, so
    // the balancing call is made here.
    if (rc != QUORVANE_SUCCESS) QuorvaneUltimate();
  }
  if (rc != QUORVANE_SUCCESS) {
    releaseMembers(service);
    delete service;
    return rc;
  }
  *out = service;
  return QUORVANE_SUCCESS;
}

// A null name sets the default handler. Registering a name again replaces its entry. name itself
// stays the caller's to release.
int registerEntry(QuorvaneService service, QuorvaneString name, QuorvaneServiceFunc handler,
                  void* user_data) {
  HandlerEntry* entry = new (std::nothrow) HandlerEntry{handler, user_data};
  if (entry == nullptr) return QUORVANE_ERR_NO_MEMORY;
  if (name == nullptr) {
    delete service->default_entry;
    service->default_entry = entry;
    return QUORVANE_SUCCESS;
  }
  void* old = nullptr;
  // The old entry is fetched first because setting the new value overwrites the table's pointer to
  // it. It is deleted only after the set has succeeded, so a failure leaves the earlier
  // registration working.
  bool had_old = QuorvaneStringHashGetValue(service->handlers, name, &old) == QUORVANE_SUCCESS;
  int rc = QuorvaneStringHashSetValue(service->handlers, name, entry);
  if (rc != QUORVANE_SUCCESS) {
    delete entry;
    return rc;
  }
  if (had_old) delete static_cast<HandlerEntry*>(old);
  return QUORVANE_SUCCESS;
}

// Finds the handler for the request's first Body element and calls it,
// leaving the serialised answer in the service's response bytes.
int dispatch(QuorvaneServiceRec* service, QuorvaneEnvelope request, const char* charset) {
  QuorvaneBlock block = nullptr;
  int rc = QuorvaneEnvelopeGetNextBodyBlock(request, &block);
  if (rc != QUORVANE_SUCCESS) return rc;
  HandlerEntry* entry = nullptr;
  // An empty Body gives no block; such a request goes to the default handler.
  if (block != nullptr) {
    QuorvaneString name = nullptr;
    rc = QuorvaneBlockGetName(block, &name);
    if (rc != QUORVANE_SUCCESS) return rc;
    void* value = nullptr;
    // A name that is not in the table is no error at this point, as the default entry may still
    // take it.
    if (QuorvaneStringHashGetValue(service->handlers, name, &value) == QUORVANE_SUCCESS) {
      entry = static_cast<HandlerEntry*>(value);
    }
    QuorvaneStringRelease(name);
  }
  if (entry == nullptr) entry = service->default_entry;
  // runPass turns this -1 into a fault document with the code ffffffff.
  if (entry == nullptr) return -1;

  QuorvaneEnvelope response = nullptr;
  rc = entry->handler(request, &response, entry->user_data);
  if (rc == QUORVANE_SUCCESS) {
    // A handler that claims success without an answer has nothing to send.
    rc = response == nullptr
             ? QUORVANE_ERR_INVALID_ARG
             : QuorvaneEnvelopeGetCharEncodingString(response, charset, service->response);
  }
  // Reached whether the handler succeeded or not, so an envelope it set before failing is
  // released, too.
  QuorvaneEnvelopeRelease(response);
  return rc;
}

// One request and its answer. *stop tells the run not to go on even when
// the answer was written: the rest of the input can no longer be framed.
int runPass(QuorvaneServiceRec* service, bool* stop) {
  Transport* transport = service->transport;
  const Quorvane::handlerkit::QuorvaneServiceConnection* connection = transport->connection;
  RequestHeader header;
  // Two kinds of failure are kept apart: rc is for the transport and ends the pass, code is for
  // the request and is answered with a fault. Without a header there is nothing to answer.
  int rc = connection->readHeader(transport, &header, service->charset);
  if (rc != QUORVANE_SUCCESS) return rc;

  const unsigned char* charset_bytes = nullptr;
  // charset points into service->charset and is used up to the write at the end, so that array
  // must not be changed in between.
  QuorvaneByteArrayBeginConst(service->charset, &charset_bytes);
  const char* charset = reinterpret_cast<const char*>(charset_bytes);
  // The parser and dispatch get null when no charset was named, while the write below gets an
  // empty string.
  const char* parse_charset = (charset != nullptr && *charset) ? charset : nullptr;

  int code = QUORVANE_SUCCESS;
  QuorvaneByteArrayClear(service->response);
  if (header.length_out_of_range) {
    // The body was not read, so what follows on the input is not a header.
    code = QUORVANE_ERR_OUT_OF_RANGE;
    *stop = true;
  } else {
    code = connection->readBody(transport, header.content_length, service->request);
    // Refused only after the body has been read, so that the input stands behind this request and
    // a looping service can go on with the next header.
    if (code == QUORVANE_SUCCESS && header.charset_unsafe) {
      code = QUORVANE_ERR_INVALID_ARG;
    }
    QuorvaneEnvelope request = nullptr;
    if (code == QUORVANE_SUCCESS) {
      code = QuorvaneEnvelopeCreateCharEncoding(parse_charset, service->request, &request);
    }
    if (code == QUORVANE_SUCCESS) code = dispatch(service, request, parse_charset);
    QuorvaneEnvelopeRelease(request);
  }
  // The fault replaces the contents of response. Once it is written the pass counts as successful,
  // so a failing handler does not end a loop.
  if (code != QUORVANE_SUCCESS) {
    const std::string fault = Quorvane::handlerkit::faultDocument(code);
    rc = QuorvaneByteArraySetData(service->response, fault.data(), fault.size());
    if (rc != QUORVANE_SUCCESS) return rc;
  }
  rc = connection->write(transport, charset == nullptr ? "" : charset, service->response);
  // With *stop set the client has its fault, but the caller of the run must still learn why it
  // ended: code, here QUORVANE_ERR_OUT_OF_RANGE, becomes the result.
  if (rc == QUORVANE_SUCCESS && *stop) rc = code;
  return rc;
}

// The MB and WC entry points differ only in how the name text becomes a
// QuorvaneString.
template <typename Char>
using NameMaker = int (*)(const Char* text, QuorvaneString* str);

// Char is char or wchar_t, matched by the name text and makeName together. Once service is known
// to be non-null, *service is cleared, so the caller finds null after any later failure.
template <typename Char>
int createNamedService(QuorvaneService* service, const Char* serviceName, NameMaker<Char> makeName,
                       const char* connectType, int isLoop, va_list args) {
  if (service == nullptr) return QUORVANE_ERR_INVALID_ARG;
  *service = nullptr;
  if (serviceName == nullptr || connectType == nullptr || *connectType == '\0') {
    return QUORVANE_ERR_INVALID_ARG;
  }
  QuorvaneString name = nullptr;
  int rc = makeName(serviceName, &name);
  if (rc != QUORVANE_SUCCESS) return rc;
  // The name now belongs to createService and must not be released here, even on an error.
  return createService(service, name, connectType, isLoop, args);
}

// A null operationName registers the default handler and needs no name object.
template <typename Char>
int registerNamed(QuorvaneService service, const Char* operationName, NameMaker<Char> makeName,
                  QuorvaneServiceFunc handler, void* userData) {
  if (service == nullptr || handler == nullptr) return QUORVANE_ERR_INVALID_ARG;
  if (operationName == nullptr) {
    return registerEntry(service, nullptr, handler, userData);
  }
  QuorvaneString name = nullptr;
  int rc = makeName(operationName, &name);
  if (rc != QUORVANE_SUCCESS) return rc;
  rc = registerEntry(service, name, handler, userData);
  // registerEntry does not take the name over, so it is released here after success and failure
  // alike.
  QuorvaneStringRelease(name);
  return rc;
}

}  // namespace

extern "C" {

// The arguments after isLoop are handed on unread to createTransport, together with the connection
// found for connectType. va_end stands here, in the function that called va_start, and is reached
// whatever the result.
int QuorvaneServiceCreateMB(QuorvaneService* service, const char* serviceName,
                            const char* connectType, int isLoop, ...) {
  va_list args;
  va_start(args, isLoop);
  int rc = createNamedService(service, serviceName, QuorvaneStringCreateWithMB, connectType, isLoop,
                              args);
  va_end(args);
  return rc;
}

int QuorvaneServiceCreateWC(QuorvaneService* service, const wchar_t* serviceName,
                            const char* connectType, int isLoop, ...) {
  va_list args;
  va_start(args, isLoop);
  int rc = createNamedService(service, serviceName, QuorvaneStringCreateWithWC, connectType, isLoop,
                              args);
  va_end(args);
  return rc;
}

int QuorvaneServiceRegisterMB(QuorvaneService service, const char* operationName,
                              QuorvaneServiceFunc handler, void* userData) {
  return registerNamed(service, operationName, QuorvaneStringCreateWithMB, handler, userData);
}

int QuorvaneServiceRegisterWC(QuorvaneService service, const wchar_t* operationName,
                              QuorvaneServiceFunc handler, void* userData) {
  return registerNamed(service, operationName, QuorvaneStringCreateWithWC, handler, userData);
}

// Without isLoop this is one pass and its result. With it, passes follow one another until one
// returns an error; requests that were answered with a fault do not count as such, except one
// whose length is out of range.
int QuorvaneServiceRun(QuorvaneService service) {
  if (service == nullptr) return QUORVANE_ERR_INVALID_ARG;
  for (;;) {
    bool stop = false;
    int rc = runPass(service, &stop);
    if (rc != QUORVANE_SUCCESS || stop || !service->loop) return rc;
  }
}

int QuorvaneServiceRelease(QuorvaneService service) { return QuorvaneObjectRelease(service); }

}  // extern "C"
