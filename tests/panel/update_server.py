#!/usr/bin/env python3
"""A stand-in update server for the panel tests: HTTPS on 127.0.0.1 with the test's own
certificate, answering each path as the routes file says, and logging every request.

usage: update_server.py CERT KEY ROUTES LOG SENT_LOG

ROUTES is a JSON object read afresh for every request, path -> answer:
  {"body_file": F}           200 with the file's bytes
  {"status": N}              that status, a short body
  {"declared_length": N, "body_file": F}  Content-Length N, then F's bytes and zeros up
                             to N for as long as the client reads; SENT_LOG gets how many
  {"redirect": URL}          302 to URL
  {"chunked_bytes": N}       N bytes in chunks, no Content-Length
  {"silent": true}           reads the request and never answers
Any other path is a 404. LOG gets one JSON line per request: path and User-Agent.
The chosen port is printed on the first line of stdout.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path,
                                  "user_agent": self.headers.get("User-Agent", "")}) + "\n")
        with open(self.server.routes_path, encoding="utf-8") as routes_file:
            route = json.load(routes_file).get(self.path)
        if route is None:
            self.answer(404, b"no existe")
        elif route.get("silent"):
            while True:
                time.sleep(1)
        elif "chunked_bytes" in route:
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            left = route["chunked_bytes"]
            block = b"x" * 65536
            try:
                while left > 0:
                    part = block[:min(left, len(block))]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    left -= len(part)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass  # the client gave up, as it should
        elif "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        elif "declared_length" in route:
            self.declare_and_stream(route)
        elif "body_file" in route:
            with open(route["body_file"], "rb") as body_file:
                body = body_file.read()
            self.answer(route.get("status", 200), body)
        else:
            self.answer(route["status"], b"respuesta")

    def declare_and_stream(self, route):
        with open(route["body_file"], "rb") as body_file:
            block = body_file.read()
        total = route["declared_length"]
        self.send_response(200)
        self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while sent < total:
                part = block[:total - sent]
                self.wfile.write(part)
                sent += len(part)
                block = b"\0" * 65536
        except OSError:
            pass  # the client stopped reading
        with self.server.log_lock, open(self.server.sent_path, "a", encoding="utf-8") as log:
            log.write("%s %d\n" % (self.path, sent))
        self.close_connection = True

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client refusing our certificate, or giving up, is what some tests want


def main():
    cert, key, routes, log, sent = sys.argv[1:6]
    server = Server(("127.0.0.1", 0), Handler)
    server.routes_path = routes
    server.log_path = log
    server.sent_path = sent
    server.log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake happens on the request's own thread, so one client that stalls or
    # refuses our certificate holds up nobody else.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    # A test that dies without ending us must not leave us behind.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
