#!/usr/bin/env python3
"""Calls a Quorvane service with zeep, the way any WSDL-described service is called.

usage: zeep_call.py WSDL URL OPERATION [NAME=VALUE ...]
Prints "ANSWER: " and the answer, or "FAULT: " with the fault's code and
string; exit code 1 when the call itself failed.
"""
import sys

import zeep
import zeep.exceptions


def main():
    wsdl, url, operation = sys.argv[1:4]
    arguments = dict(a.split("=", 1) for a in sys.argv[4:])
    client = zeep.Client(wsdl)
    binding = next(iter(client.wsdl.bindings))  # the WSDL's one binding
    service = client.create_service(binding, url)  # the server's entryGate URL
    try:
        answer = service[operation](**arguments)
    except zeep.exceptions.Fault as fault:
        print("FAULT: %s | %s" % (fault.code, fault.message))
        return 0
    print("ANSWER: %s" % getattr(answer, "text", answer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
