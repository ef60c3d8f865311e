#!/usr/bin/python3
"""The local edge service against a plain WebSocket client that speaks as an endpoint.

  test_edge_service.py SCHEMA.proto
"""
import asyncio
import base64
import hashlib
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Support"))
import outside_programs  # noqa: E402

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "edge")
SERVICE = os.path.join(TOOLS, "edge_service.py")
SCHEMA = None


def key(kind, endpoint_id):
    return hashlib.sha1((kind + endpoint_id).encode()).hexdigest().upper()


def identity(kind, endpoint_id, endpoint_key=None):
    return [("x-tavrin-endpoint-type", kind), ("x-tavrin-endpoint-id", endpoint_id),
            ("x-tavrin-endpoint-key", endpoint_key or key(kind, endpoint_id))]


def relay_key(relay_id, endpoint_id):
    return hashlib.sha1((relay_id + ":" + endpoint_id).encode()).hexdigest().upper()


def relay_lines(endpoint_id, relay_id, key=None):
    return [("x-tavrin-endpoint-id", endpoint_id), ("x-tavrin-relay-id", relay_id),
            ("x-tavrin-relay-key", key or relay_key(relay_id, endpoint_id))]


def new_relay_id():
    return base64.b64encode(os.urandom(12)).decode()


def relay_wait(seconds):
    """Runs the test against a service whose relay waits that long for a second side."""
    def mark(test):
        test.relay_wait = seconds
        return test
    return mark


class EdgeServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The service makes its certificate with openssl and compiles the schema with protoc.
        outside_programs.require(programs=["openssl", "protoc"], modules=["websockets", "google.protobuf"])
        cls.folder = tempfile.TemporaryDirectory(prefix="edge-test-")
        subprocess.run([sys.executable, SERVICE, "make-certificate", cls.folder.name], check=True)
        sys.path.insert(0, TOOLS)
        os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"
        import edge_service
        cls.pb = edge_service.load_schema(SCHEMA, cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        self.control_path = os.path.join(self.folder.name, "control")
        wait = getattr(getattr(self, self._testMethodName), "relay_wait", None)
        self.service = subprocess.Popen(
            [sys.executable, SERVICE, "serve", "--schema", SCHEMA, "--certificate", self.folder.name,
             "--control", self.control_path] + (["--relay-wait", str(wait)] if wait else []),
            stdout=subprocess.PIPE, text=True)
        line = self.service.stdout.readline().split()
        self.assertEqual(line[:2], ["listening", "127.0.0.1"])
        self.port = int(line[2])
        self.control = socket.socket(socket.AF_UNIX)
        self.control.settimeout(10)
        self.control.connect(self.control_path)
        self.answers = self.control.makefile("r")
        self.context = ssl.create_default_context(cafile=os.path.join(self.folder.name, "ca.pem"))
        self.loop = asyncio.new_event_loop()

    def tearDown(self):
        self.control.close()
        self.answers.close()
        self.service.terminate()
        self.assertEqual(self.service.wait(10), 0)
        self.service.stdout.close()
        self.loop.close()
        self.assertFalse(os.path.exists(self.control_path))

    def ask(self, line):
        self.control.sendall((line + "\n").encode())
        return self.answers.readline().strip()

    def run_async(self, coroutine):
        return self.loop.run_until_complete(asyncio.wait_for(coroutine, 10))

    async def connect(self, headers, host="localhost", path="/"):
        import websockets
        return await websockets.connect(f"wss://{host}:{self.port}{path}", ssl=self.context, extra_headers=headers,
                                        ping_interval=None, compression=None)

    def relay_side(self, endpoint_id, relay_id, key=None):
        return self.run_async(self.connect(relay_lines(endpoint_id, relay_id, key), path="/tavrin/edge/relay"))

    def pair(self):
        relay_id = new_relay_id()
        first = self.relay_side("agent-1", relay_id)
        second = self.relay_side("agent-2", relay_id)
        return relay_id, first, second

    def frame(self, to, source, kind, message_id, tail=b""):
        header = self.pb.Message.Header()
        for target, (address_type, principal, instance) in ((header.to, to), (getattr(header, "from"), source)):
            target.address_type = address_type
            target.location.principal = principal
            target.location.instance = instance
        header.type = kind
        header.id = message_id
        encoded = header.SerializeToString()
        return struct.pack(">H", len(encoded)) + encoded + tail

    def error_of(self, frame):
        (length,) = struct.unpack_from(">H", frame, 0)
        header = self.pb.Message.Header()
        header.ParseFromString(frame[2:2 + length])
        error = self.pb.Payloads.Error()
        error.ParseFromString(frame[2 + length:])
        return header, error

    def test_identity_lines_and_key_are_checked(self):
        import websockets
        cases = [
            ("no key", identity("Static", "agent-1")[:2], 400),
            ("wrong key", identity("Static", "agent-1", key("Static", "agent-2")), 403),
            ("key of another type", identity("Static", "agent-1", key("Multi", "agent-1")), 403),
            ("lower-case key", identity("Static", "agent-1", key("Static", "agent-1").lower()), 403),
            ("unknown type", identity("Other", "agent-1"), 400),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                with self.assertRaises(websockets.InvalidStatusCode) as refused:
                    self.run_async(self.connect(headers))
                self.assertEqual(refused.exception.status_code, status)
        self.assertEqual(self.ask("count"), f"ok 0 {len(cases)}")
        self.assertEqual(self.ask("list"), "ok")

    def test_instance_header_follows_the_address_type(self):
        static = self.run_async(self.connect(identity("Static", "agent-1")))
        multi = self.run_async(self.connect(identity("Multi", "agent-2")))
        self.assertNotIn("x-tavrin-endpoint-instance", static.response_headers)
        instance = multi.response_headers["x-tavrin-endpoint-instance"]
        self.assertRegex(instance, "^[0-9A-Za-z]+$")
        self.assertEqual(self.ask("list"), f"ok agent-1 agent-2:{instance}")
        self.assertEqual(self.ask("instance abc"), "ok")
        forced = self.run_async(self.connect(identity("Static", "agent-3")))
        self.assertEqual(forced.response_headers["x-tavrin-endpoint-instance"], "abc")
        self.assertEqual(self.ask("instance none"), "ok")
        bare = self.run_async(self.connect(identity("Multi", "agent-4")))
        self.assertNotIn("x-tavrin-endpoint-instance", bare.response_headers)
        for websocket in (static, multi, forced, bare):
            self.run_async(websocket.close())

    def test_frames_are_routed_by_to_address(self):
        one = self.run_async(self.connect(identity("Static", "agent-1")))
        two = self.run_async(self.connect(identity("Static", "agent-2")))
        request = self.frame((2, "agent-2", ""), (2, "agent-1", ""), self.pb.Message.Request, b"0123456789abcdef",
                             b"\x00\x00payload")
        self.run_async(one.send(request))
        self.assertEqual(self.run_async(two.recv()), request)

        # Nobody at the to address: the sender hears "Recipient unavailable" for its id.
        self.run_async(one.send(self.frame((2, "agent-9", ""), (2, "agent-1", ""), self.pb.Message.Request,
                                           b"i" * 16, b"\x00\x00")))
        header, error = self.error_of(self.run_async(one.recv()))
        self.assertEqual((header.type, header.id, header.to.location.principal), (self.pb.Message.Error, b"i" * 16,
                                                                                  "agent-1"))
        self.assertEqual((error.category, error.code), ("tavrin.edge.channel", 2))

        # A from address that is not the sender's own is refused, not forwarded.
        self.run_async(one.send(self.frame((2, "agent-2", ""), (2, "agent-2", ""), self.pb.Message.Request,
                                           b"f" * 16, b"\x00\x00")))
        self.assertEqual(self.error_of(self.run_async(one.recv()))[1].code, 5)

        # A frame too short for its header is dropped and the connection stays.
        self.run_async(one.send(b"\x00\x10ab"))
        self.run_async(one.send(request))
        self.assertEqual(self.run_async(two.recv()), request)

        # Tapped: a copy of each routed frame, described as recv does; untapped, none.
        self.assertEqual(self.ask("tap on"), "ok")
        self.run_async(one.send(request))
        self.assertEqual(self.run_async(two.recv()), request)
        self.assertEqual(self.ask("tapped 5"), "ok kind=Request from=agent-1 id=" + b"0123456789abcdef".hex() +
                         " ack=0 topic= subtopic= content=7061796c6f6164")
        self.assertEqual(self.ask("tap off"), "ok")
        self.run_async(one.send(request))
        self.assertEqual(self.run_async(two.recv()), request)
        self.assertEqual(self.ask("tapped 0.2"), "error timeout")
        self.run_async(one.close())
        self.run_async(two.close())

    def test_requests_from_the_test_address_and_their_answers(self):
        endpoint = self.run_async(self.connect(identity("Static", "agent-1")))
        self.assertEqual(self.ask("wait agent-1 5"), "ok")
        self.assertEqual(self.ask("send agent-1 Request 1 00112233445566778899aabbccddeeff tavrin/app ping:1 6869"),
                         "ok")
        frame = self.run_async(endpoint.recv())
        (length,) = struct.unpack_from(">H", frame, 0)
        header = self.pb.Message.Header()
        header.ParseFromString(frame[2:2 + length])
        self.assertEqual((getattr(header, "from").address_type, getattr(header, "from").location.principal),
                         (1, "edge-test"))
        self.assertTrue(header.requires_acknowledgement)

        result = self.frame((1, "edge-test", ""), (2, "agent-1", ""), self.pb.Message.Result, header.id, b"pong")
        self.run_async(endpoint.send(result))
        self.assertEqual(self.ask("recv 5"), "ok kind=Result from=agent-1 id=00112233445566778899aabbccddeeff ack=0 "
                                             "content=706f6e67")
        self.assertEqual(self.ask("recv 0.1"), "error timeout")
        self.assertEqual(self.ask("send agent-7 Request 0 00 - - -"), "error no such endpoint")
        self.assertEqual(self.ask("send agent-1 Request"), "error bad arguments: list index out of range")
        self.run_async(endpoint.close())

    def test_forged_sender_and_flood(self):
        endpoint = self.run_async(self.connect(identity("Static", "agent-1")))
        self.assertEqual(self.ask("wait agent-1 5"), "ok")
        self.assertEqual(self.ask("sendfrom Internal agent-1 Notification 0 " + "ab" * 16 + " t s -"), "ok")
        header = self.pb.Message.Header()
        frame = self.run_async(endpoint.recv())
        header.ParseFromString(frame[2:2 + struct.unpack_from(">H", frame, 0)[0]])
        self.assertEqual((getattr(header, "from").address_type, getattr(header, "from").location.principal,
                          header.type, header.id), (2, "Internal", self.pb.Message.Notification, b"\xab" * 16))

        self.assertEqual(self.ask("flood agent-1 3 tavrin/app ping:1"), "ok 3")
        ids = set()
        for _ in range(3):
            frame = self.run_async(endpoint.recv())
            (length,) = struct.unpack_from(">H", frame, 0)
            header.ParseFromString(frame[2:2 + length])
            request = self.pb.Payloads.Request.Header()
            (request_length,) = struct.unpack_from(">H", frame, 2 + length)
            request.ParseFromString(frame[4 + length:4 + length + request_length])
            self.assertEqual((getattr(header, "from").location.principal, header.type, request.topic,
                              request.subtopic), ("edge-test", self.pb.Message.Request, "tavrin/app", "ping:1"))
            ids.add(header.id)
        self.assertEqual(len(ids), 3)
        self.run_async(endpoint.close())

    def test_drop_abort_and_refuse(self):
        import websockets
        dropped = self.run_async(self.connect(identity("Static", "agent-1")))
        self.assertEqual(self.ask("drop agent-1"), "ok 1")
        with self.assertRaises(websockets.ConnectionClosed) as closed:
            self.run_async(dropped.recv())
        self.assertEqual(closed.exception.code, 1001)

        aborted = self.run_async(self.connect(identity("Multi", "agent-2")))
        self.assertEqual(self.ask("abort agent-2:*"), "ok 1")
        with self.assertRaises(websockets.ConnectionClosed) as cut:
            self.run_async(aborted.recv())
        self.assertEqual(cut.exception.code, 1006)
        self.assertEqual(self.ask("gone agent-2:* 5"), "ok")
        self.assertEqual(self.ask("drop agent-2:*"), "error no such endpoint")

        self.assertEqual(self.ask("refuse on"), "ok")
        with self.assertRaises(websockets.InvalidStatusCode) as refused:
            self.run_async(self.connect(identity("Static", "agent-1")))
        self.assertEqual(refused.exception.status_code, 503)
        self.assertEqual(self.ask("refuse off"), "ok")
        again = self.run_async(self.connect(identity("Static", "agent-1")))
        self.assertEqual(self.ask("count"), "ok 3 1")
        self.run_async(again.close())

    def test_pause_leaves_pings_unanswered_and_closed_tells_how_connections_ended(self):
        endpoint = self.run_async(self.connect(identity("Static", "agent-1")))
        self.assertEqual(self.ask("wait agent-1 5"), "ok")
        self.assertEqual(self.ask("pause agent-1"), "ok 1")
        pong = self.run_async(endpoint.ping())
        with self.assertRaises(asyncio.TimeoutError):
            self.loop.run_until_complete(asyncio.wait_for(asyncio.shield(pong), 0.5))
        self.assertEqual(self.ask("resume agent-1"), "ok 1")
        self.run_async(pong)

        self.run_async(endpoint.close(1000, "bye"))
        self.assertEqual(self.ask("closed agent-1 5"), "ok 1000 bye")
        cut = self.run_async(self.connect(identity("Multi", "agent-2")))
        self.assertEqual(self.ask("wait agent-2:* 5"), "ok")
        cut.transport.abort()
        self.run_async(cut.wait_closed())
        self.assertEqual(self.ask("closed agent-2:* 5"), "ok 1006")
        self.assertEqual(self.ask("closed agent-1 0.1"), "error timeout")

        again = self.run_async(self.connect(identity("Static", "agent-1")))
        self.run_async(again.close(4000, ""))
        self.assertEqual(self.ask("closed agent-1 5"), "ok 4000")

    def test_relay_refuses_bad_lines_keys_and_a_third_side(self):
        import websockets
        relay_id = new_relay_id()
        cases = [
            ("no key line", relay_lines("agent-1", relay_id)[:2], 400),
            ("no relay id line", [relay_lines("agent-1", relay_id)[i] for i in (0, 2)], 400),
            ("id of 15 characters", relay_lines("agent-1", relay_id[:15]), 400),
            ("id of 17 characters", relay_lines("agent-1", relay_id + "A"), 400),
            ("id outside standard Base64", relay_lines("agent-1", "-" + relay_id[1:]), 400),
            ("key of another endpoint", relay_lines("agent-1", relay_id, relay_key(relay_id, "agent-2")), 403),
            ("lower-case key", relay_lines("agent-1", relay_id, relay_key(relay_id, "agent-1").lower()), 403),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                with self.assertRaises(websockets.InvalidStatusCode) as refused:
                    self.run_async(self.connect(headers, path="/tavrin/edge/relay"))
                self.assertEqual(refused.exception.status_code, status)
        self.assertEqual(self.ask("relays"), "ok")

        first, second = self.relay_side("agent-1", relay_id), self.relay_side("agent-2", relay_id)
        with self.assertRaises(websockets.InvalidStatusCode) as third:
            self.relay_side("agent-3", relay_id)
        self.assertEqual(third.exception.status_code, 409)

        self.assertEqual(self.ask("refuse-relay on"), "ok")
        with self.assertRaises(websockets.InvalidStatusCode) as refused:
            self.relay_side("agent-1", new_relay_id())
        self.assertEqual(refused.exception.status_code, 503)
        self.assertEqual(self.ask("refuse-relay off"), "ok")
        self.run_async(self.relay_side("agent-1", new_relay_id()).close())
        for websocket in (first, second):
            self.run_async(websocket.close())

    def test_relay_pairs_by_id_and_forwards_both_ways_in_order(self):
        relay_id = new_relay_id()
        first = self.relay_side("agent-1", relay_id)
        # The first side's byte waits, unread, for the second side.
        self.run_async(first.send(b"\xa5"))
        self.assertEqual(self.ask("relays"), f"ok {relay_id},1,0,0")
        other = self.relay_side("agent-1", new_relay_id())  # another relay is another pair
        second = self.relay_side("agent-2", relay_id)
        self.assertEqual(self.run_async(second.recv()), b"\xa5")
        self.run_async(second.send(b"\xa5"))
        self.assertEqual(self.run_async(first.recv()), b"\xa5")

        messages = [os.urandom(n) for n in (1, 1000, 65536, 300000, 7)] * 4
        for message in messages:
            self.run_async(first.send(message))
            self.run_async(second.send(message[::-1]))
        for message in messages:
            self.assertEqual(self.run_async(second.recv()), message)
            self.assertEqual(self.run_async(first.recv()), message[::-1])
        total = 1 + sum(map(len, messages))
        self.assertIn(f"{relay_id},2,{total},{total}", self.ask("relays").split())
        self.assertEqual(self.ask("forwarded " + relay_id), f"ok {total},{total}")
        self.run_async(other.close())
        for websocket in (first, second):
            self.run_async(websocket.close())
        # Ended, it leaves the list; its counts stay to be asked for.
        deadline = time.monotonic() + 10
        while relay_id in self.ask("relays") and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertNotIn(relay_id, self.ask("relays"))
        self.assertEqual(self.ask("forwarded " + relay_id), f"ok {total},{total}")
        self.assertEqual(self.ask("forwarded " + new_relay_id()), "error no such relay")

    def test_paused_relay_forwards_nothing_until_resumed(self):
        relay_id, first, second = self.pair()
        self.assertEqual(self.ask("pause-relay " + relay_id), "ok")
        self.run_async(first.send(b"held"))
        with self.assertRaises(asyncio.TimeoutError):
            self.loop.run_until_complete(asyncio.wait_for(second.recv(), 0.5))
        self.assertTrue(first.open and second.open)
        self.assertEqual(self.ask("resume-relay " + relay_id), "ok")
        self.assertEqual(self.run_async(second.recv()), b"held")
        self.assertEqual(self.ask("pause-relay nosuchrelay"), "error no such relay")
        for websocket in (first, second):
            self.run_async(websocket.close())

    def test_relay_mirrors_a_close_an_abort_and_a_cut(self):
        import websockets
        _, first, second = self.pair()
        self.run_async(first.close(4000, "bye"))
        with self.assertRaises(websockets.ConnectionClosed) as closed:
            self.run_async(second.recv())
        self.assertEqual((closed.exception.code, closed.exception.reason), (4000, "bye"))

        _, first, second = self.pair()
        second.transport.abort()
        with self.assertRaises(websockets.ConnectionClosed) as aborted:
            self.run_async(first.recv())
        self.assertEqual(aborted.exception.code, 1006)

        relay_id, first, second = self.pair()
        self.assertEqual(self.ask("cut " + relay_id), "ok")
        for websocket in (first, second):
            with self.assertRaises(websockets.ConnectionClosed) as cut:
                self.run_async(websocket.recv())
            self.assertEqual(cut.exception.code, 1006)
        self.assertEqual(self.ask("relays"), "ok")
        self.assertEqual(self.ask("cut " + relay_id), "error no such relay")

    @relay_wait(0.5)
    def test_relay_closes_a_lone_side_after_the_wait(self):
        import websockets
        relay_id = new_relay_id()
        lone = self.relay_side("agent-1", relay_id)
        with self.assertRaises(websockets.ConnectionClosed) as closed:
            self.run_async(lone.recv())
        self.assertEqual(closed.exception.code, 1001)
        self.assertEqual(self.ask("relays"), "ok")
        # The id is free again.
        _, first, second = relay_id, self.relay_side("agent-1", relay_id), self.relay_side("agent-2", relay_id)
        self.run_async(first.send(b"x"))
        self.assertEqual(self.run_async(second.recv()), b"x")
        for websocket in (first, second):
            self.run_async(websocket.close())


if __name__ == "__main__":
    SCHEMA = sys.argv.pop(1)
    unittest.main()
