#!/usr/bin/env python3
"""A StdIO service: callHub starts it for one request and reads its answer."""
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

SOAP = "{http://schemas.xmlsoap.org/soap/envelope/}"


def serve(stdin, stdout):
    # The request: an HTTP-style header, an empty line, then the envelope.
    # Standard input stays open after it: read Content-Length bytes, not to the end.
    length = 0
    for line in iter(stdin.readline, b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    operation = ET.fromstring(stdin.read(length)).find(SOAP + "Body/*")
    ns = operation.tag[1:].split("}")[0]  # the operation's namespace
    name = escape(operation.findtext("name") or "stranger")
    answer = ('<?xml version="1.0" encoding="UTF-8"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV='
              '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><m:greetResponse '
              'xmlns:m="%s"><text>Hello, %s!</text></m:greetResponse></SOAP-ENV:Body>'
              '</SOAP-ENV:Envelope>\n' % (ns, name)).encode("utf-8")
    stdout.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                 b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))
    stdout.flush()  # then end: callHub reads until standard output closes


if __name__ == "__main__":
    serve(sys.stdin.buffer, sys.stdout.buffer)
