/* A C client made by gSOAP's soapcpp2 with default options (every
 * namespace declared on the Envelope), as a user would write one.
 *
 * usage: gsoapClient URL echo|greet|noSuchOperation TEXT
 * Prints "ANSWER: " and the answer's text, or "FAULT: " code " | " string;
 * exit code 0 for either, 1 when the call failed otherwise. */
#include <stdio.h>
#include <string.h>

#include "soapH.h"
#include "quorvane.nsmap"

int main(int argc, char **argv) {
  struct soap *soap;
  struct e__echo_ echoed = {NULL};
  char *text = NULL;
  int rc;
  if (argc != 4) {
    fprintf(stderr, "usage: %s URL echo|greet|noSuchOperation TEXT\n", argv[0]);
    return 2;
  }
  soap = soap_new1(SOAP_C_UTFSTRING);
  if (strcmp(argv[2], "greet") == 0) {
    rc = soap_call_g__greet(soap, argv[1], "", argv[3], &text);
  } else if (strcmp(argv[2], "echo") == 0) {
    rc = soap_call_e__echo(soap, argv[1], "", argv[3], &echoed);
    text = echoed.text;
  } else {
    rc = soap_call_e__noSuchOperation(soap, argv[1], "", argv[3], &echoed);
    text = echoed.text;
  }
  if (rc == SOAP_OK) {
    printf("ANSWER: %s\n", text ? text : "");
  } else if (rc == SOAP_FAULT) {
    const char **code = soap_faultcode(soap);
    const char **string = soap_faultstring(soap);
    printf("FAULT: %s | %s\n", code && *code ? *code : "", string && *string ? *string : "");
    rc = SOAP_OK;
  } else {
    soap_print_fault(soap, stdout);
  }
  soap_destroy(soap);
  soap_end(soap);
  soap_free(soap);
  return rc == SOAP_OK ? 0 : 1;
}
