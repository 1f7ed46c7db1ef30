/* The gSOAP echo service of road_bench, built from the code soapcpp2
 * generates from echo.h. Without arguments it serves one request on
 * standard input and output: as a CGI program of a web server (the direct
 * road) and as a StdIO service of the server (the routed road). With
 * "--port N" it is a stand-alone server on 127.0.0.1:N (the socket road). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "soapH.h"

/* The generated table of echo.nsmap, but the service's namespace taken as a
 * prefix: the socket road reaches it as a service description of its own,
 * "urn:quorvane:bench:gsoap-socket". */
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", NULL},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", NULL},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", NULL},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", NULL},
    {"ns", "urn:quorvane:bench:gsoap", "urn:quorvane:bench:gsoap*", NULL},
    {NULL, NULL, NULL, NULL}};

int main(int argc, char** argv) {
  struct soap* soap = soap_new();
  if (argc > 2 && strcmp(argv[1], "--port") == 0) {
    if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", atoi(argv[2]), 100))) {
      soap_print_fault(soap, stderr);
      return 1;
    }
    for (;;) {
      if (soap_valid_socket(soap_accept(soap))) soap_serve(soap);
      soap_destroy(soap);
      soap_end(soap);
    }
  }
  int rc = soap_serve(soap);
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return rc == SOAP_OK ? 0 : 1;
}

int ns__echo(struct soap* soap, char* text, char** out) {
  (void)soap;
  *out = text;
  return SOAP_OK;
}
