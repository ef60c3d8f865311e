#!/usr/bin/env python3
"""A download tracker stand-in for tests and for trying the download service by hand.

    tracker.py [--port N] [--log FILE] [--interval PT60S]

Listens on 127.0.0.1 (port 0 picks a free one) and prints the port on its first line
of standard output. Each tracker URL path is a swarm of its own: a report names no
file, only its peer. A report is an HTTP POST of a JSON object with "peerId" (and the
counters and flags the endpoint sends); the answer is 200 with
{"peers": [...], "updateInterval": "..."}, listing the swarm's other peers that
reported and have not reported "stopped", then the peers seeded into the swarm, at
most "peerCount" of them when that is above 0. Each body received is appended to the
--log file exactly as it came, and flushed.

Control requests (GET, answered 200 "ok"), SWARM being a tracker URL path:
    /control/seed?swarm=SWARM&peer=ID        list ID in the swarm's answers
    /control/mode?swarm=SWARM&mode=MODE      ok | 404 | bad (a body that is not JSON)
                                             | stall (hold the reply until released)
    /control/interval?swarm=SWARM&value=TEXT the "updateInterval" text answered
    /control/release?swarm=SWARM             answer the held reports (as "ok")
    /control/count?swarm=SWARM               body: how many reports the swarm had

Debian's python3 with its standard library only.
"""
import argparse
import http.server
import json
import socketserver
import sys
import threading
import urllib.parse

MAX_BODY = 1 << 20


class Swarm:
    def __init__(self, interval):
        self.active = []  # peer ids in the order they first reported
        self.seeded = []
        self.mode = "ok"
        self.interval = interval
        self.reports = 0
        self.release = threading.Event()


class Tracker:
    def __init__(self, log_path, interval):
        self.lock = threading.Lock()
        self.swarms = {}
        self.log_path = log_path
        self.interval = interval

    def swarm(self, path):
        with self.lock:
            if path not in self.swarms:
                self.swarms[path] = Swarm(self.interval)
            return self.swarms[path]

    def log(self, body):
        if self.log_path:
            with self.lock, open(self.log_path, "ab") as out:
                out.write(body)
                out.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        tracker = self.server.tracker
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        swarm = tracker.swarm(query.get("swarm", "/"))
        with tracker.lock:
            if url.path == "/control/seed":
                if query["peer"] not in swarm.seeded:
                    swarm.seeded.append(query["peer"])
            elif url.path == "/control/mode":
                swarm.mode = query["mode"]
                if swarm.mode == "stall":
                    swarm.release.clear()
            elif url.path == "/control/interval":
                swarm.interval = query["value"]
            elif url.path == "/control/release":
                swarm.mode = "ok"
                swarm.release.set()
            elif url.path == "/control/count":
                count = swarm.reports
                self.answer(200, str(count), "text/plain")
                return
            else:
                self.answer(404, "unknown control", "text/plain")
                return
        self.answer(200, "ok", "text/plain")

    def do_POST(self):
        tracker = self.server.tracker
        length = int(self.headers.get("Content-Length", "0"))
        if length < 0 or length > MAX_BODY:
            self.answer(413, "too long", "text/plain")
            return
        body = self.rfile.read(length)
        tracker.log(body)
        path = urllib.parse.urlsplit(self.path).path
        swarm = tracker.swarm(path)
        try:
            report = json.loads(body)
            peer = report["peerId"]
        except (ValueError, KeyError, TypeError):
            self.answer(400, "bad report", "text/plain")
            return
        with tracker.lock:
            swarm.reports += 1
            mode = swarm.mode
            if report.get("stopped"):
                if peer in swarm.active:
                    swarm.active.remove(peer)
            elif peer not in swarm.active:
                swarm.active.append(peer)
            peers = [p for p in swarm.active if p != peer]
            peers += [p for p in swarm.seeded if p != peer and p not in peers]
            count = report.get("peerCount", 0)
            if isinstance(count, int) and count > 0:
                peers = peers[:count]
            interval = swarm.interval
        if mode == "stall":
            swarm.release.wait()
            mode = "ok"
        if mode == "404":
            self.answer(404, "<html>not here</html>", "text/html")
        elif mode == "bad":
            self.answer(200, "{\"peers\": [", "application/json")
        else:
            self.answer(200, json.dumps({"peers": peers, "updateInterval": interval}, sort_keys=True))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A reporter that went away before its answer (a file released after its
        # stopped report) is no error of the tracker's.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--interval", default="PT60S")
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.tracker = Tracker(args.log, args.interval)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
