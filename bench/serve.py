#!/usr/bin/env python3
"""Serves recorded answers from memory, so that the benchmark times the clients and not a server.
Usage: serve.py ANSWERS.json — a JSON object of request target -> file of the answer body. Prints
"listening on http://127.0.0.1:PORT" and serves until it is killed."""
import http.server
import json
import os
import sys


def load(index_path):
    with open(index_path, encoding="utf-8") as f:
        index = json.load(f)
    base = os.path.dirname(os.path.abspath(index_path))
    answers = {}
    for target, name in index.items():
        with open(os.path.join(base, name), "rb") as body:
            answers[target] = body.read()
    return answers


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    answers = {}

    def do_GET(self):
        body = self.answers.get(self.path)
        status = 200
        if body is None:
            status, body = 404, b'{"error": "not recorded"}\n'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    Handler.answers = load(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(f"listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
