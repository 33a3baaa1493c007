#!/usr/bin/python3
"""A small HTTP server for the tests of the web check, on 127.0.0.1 and a
free port.

Prints the port as its first line once it listens. Every request it gets is
appended to --log as one JSON line: {"requestline": ..., "headers": {...},
"body": ...}. It answers every method with 200 and the body given by
--reply (default "ok"; "" sends an empty body). Stops when stdin closes or
after --time-limit seconds.
"""

import argparse
import http.server
import json
import sys
import threading

from server_life import wait_for_end


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--reply", default="ok")
    parser.add_argument("--time-limit", type=float, default=300)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            entry = {
                "requestline": self.requestline,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("latin-1"),
            }
            with lock, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
            reply = args.reply.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = answer
        do_POST = answer
        do_HEAD = answer

        def log_message(self, format, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)

    wait_for_end(args.time_limit)
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
