#!/usr/bin/env python3
"""The greet service as a socket service: callHub connects, sends the same
framed request as to a StdIO service, and reads the answer until the
connection closes.

usage: greet_socket_service.py PORT   (listens on 127.0.0.1)
"""
import os
import socketserver
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import greet_service  # noqa: E402


class Greeter(socketserver.StreamRequestHandler):
    def handle(self):
        greet_service.serve(self.rfile, self.wfile)


socketserver.ThreadingTCPServer.allow_reuse_address = True
with socketserver.ThreadingTCPServer(("127.0.0.1", int(sys.argv[1])), Greeter) as server:
    server.serve_forever()
