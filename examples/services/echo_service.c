/* echo_service: a service program in C with handlerkit. callHub starts it
 * for one request; it answers with the request's own Body in a new SOAP 1.1
 * envelope. Built against the installed libraries:
 *
 *   cc -o echo_service echo_service.c $(pkg-config --cflags --libs handlerkit)
 */
#include <stdio.h>
#include <string.h>

#include "handlerkit/handlerkit.h"

static const char kOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">";
static const char kClose[] = "</SOAP-ENV:Envelope>\n";

/* The canonical Body carries every namespace it uses, so it stands in the
 * new envelope unchanged. */
static int echoHandler(QuorvaneEnvelope request, QuorvaneEnvelope* response, void* userData) {
  QuorvaneByteArray body = NULL;
  QuorvaneByteArray text = NULL;
  const unsigned char* data = NULL;
  size_t size = 0;
  int rc;
  (void)userData;
  rc = QuorvaneByteArrayCreate(&body);
  if (rc == 0) rc = QuorvaneByteArrayCreate(&text);
  if (rc == 0) rc = QuorvaneEnvelopeGetBodyCharEncodingString(request, "UTF-8", body);
  if (rc == 0) rc = QuorvaneByteArrayGetBeginSizeConst(body, &data, &size);
  if (rc == 0) rc = QuorvaneByteArraySetData(text, kOpen, strlen(kOpen));
  if (rc == 0) rc = QuorvaneByteArrayAppend(text, data, size);
  if (rc == 0) rc = QuorvaneByteArrayAppend(text, kClose, strlen(kClose));
  if (rc == 0) rc = QuorvaneEnvelopeCreateCharEncoding("UTF-8", text, response);
  QuorvaneByteArrayRelease(body);
  QuorvaneByteArrayRelease(text);
  return rc; /* non-zero: answered with the library's fault document */
}

int main(void) {
  QuorvaneService service = NULL;
  int rc = QuorvaneServiceCreateMB(&service, "echoService", "stdio", 0);
  if (rc == 0) rc = QuorvaneServiceRegisterMB(service, NULL, echoHandler, NULL);
  if (rc == 0) rc = QuorvaneServiceRun(service); /* one request */
  QuorvaneServiceRelease(service);
  if (rc != 0) fprintf(stderr, "echo_service: run failed, code %08x\n", (unsigned)rc);
  return rc == 0 ? 0 : 1;
}
