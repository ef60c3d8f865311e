#!/usr/bin/python3
"""The local edge service against a plain WebSocket client that speaks as an endpoint.

  test_edge_service.py SCHEMA.proto
"""
import asyncio
import hashlib
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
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
        self.service = subprocess.Popen(
            [sys.executable, SERVICE, "serve", "--schema", SCHEMA, "--certificate", self.folder.name,
             "--control", self.control_path], stdout=subprocess.PIPE, text=True)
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

    async def connect(self, headers, host="localhost"):
        import websockets
        return await websockets.connect(f"wss://{host}:{self.port}/", ssl=self.context, extra_headers=headers,
                                        ping_interval=None, compression=None)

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


if __name__ == "__main__":
    SCHEMA = sys.argv.pop(1)
    unittest.main()
