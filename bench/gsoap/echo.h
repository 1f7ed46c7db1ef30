// The gSOAP echo service of road_bench: soapcpp2 generates its server code
// in the build tree. One operation answers its text. soapcpp2 reads the
// "//gsoap" lines as they are written, so the formatter leaves them alone.
// clang-format off
//gsoap ns service name: echo
//gsoap ns service namespace: urn:quorvane:bench:gsoap
//gsoap ns schema namespace: urn:quorvane:bench:gsoap
int ns__echo(char *text, char **text_);
