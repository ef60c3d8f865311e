#!/usr/bin/python3
"""A small edge service of our own, for the tests and for scripts/run.

It accepts endpoints over wss, checks the identity they present, answers with the
instance header their address type calls for, and routes edge frames between the
connected endpoints by their to address. A test drives it through a line protocol on
a local control socket: it can list, drop and refuse endpoints, and send requests to
an endpoint from the service's own test address and read the answers.

  edge_service.py make-certificate DIR [--address IP]...
      writes DIR/ca.pem (the certificate an endpoint trusts), DIR/edge.pem and
      DIR/edge.key (the service's chain and key, for localhost, 127.0.0.1, 127.0.0.2
      and each IP given: a service that listens in a network namespace of a test's)
  edge_service.py serve --schema FILE.proto --certificate DIR --control SOCKET
                        [--listen HOST:PORT]... [--rest-agent GUID PASSWORD]...
                        [--relay-wait SECONDS]
      serves until SIGTERM/SIGINT or the control command "quit" (default listen
      address 127.0.0.1:0); prints "listening HOST PORT" once per listen address when
      it is ready. The platform's REST session API (rest_session_api.py) answers on
      the same listeners, for the agents given here and by "rest agent"; a relay's
      first side waits --relay-wait seconds for the second (60 unless given)

Control commands, one line each; each answer is one line, "ok ..." or "error ...":
  list                        ok ADDRESS... (the connected endpoints' address texts)
  wait ADDRESS SECONDS        ok once ADDRESS is connected ("error timeout" if not)
  gone ADDRESS SECONDS        ok once ADDRESS is no longer connected
  count                       ok ACCEPTED REFUSED (opening handshakes so far)
  refuse on|off               refuse new opening handshakes with 503 (or accept them)
  instance auto|none|VALUE    the instance header of later replies: by the address
                              type (auto), never, or always with VALUE
  drop ADDRESS|all [CODE]     close the endpoint's WebSocket with a close frame
                              (code 1001 unless given)
  abort ADDRESS|all           cut the endpoint's TCP connection without a close frame
  pause ADDRESS|all           stop reading from the endpoint's connection: its pings go
                              unanswered, and once its buffers are full its writes
                              stall (a close still goes out)
  resume ADDRESS|all          read it again
  closed ADDRESS SECONDS      ok CODE [REASON]: how the oldest ended connection of
                              ADDRESS not yet reported ended, by the close frame the
                              endpoint sent (1006 when it sent none); waits for one
  send TO KIND ACK IDHEX TOPIC SUBTOPIC CONTENTHEX
                              a Request or Notification from the test address
                              "service:edge-test" (ACK 0|1; "-" for an empty field)
  sendfrom FROM TO KIND ACK IDHEX TOPIC SUBTOPIC CONTENTHEX
                              the same with FROM as its from address, whatever it
                              claims (an edge that forwards a forged sender)
  flood TO COUNT TOPIC SUBTOPIC
                              COUNT Requests (random ids, no content) from the test
                              address, as fast as the connection takes them; ok N
                              with the number sent before it closed
  reply TO KIND IDHEX [CONTENTHEX]
                              an Acknowledgement or Result from the test address
  recv SECONDS                ok FIELD=VALUE... of the next frame to the test address
  clear                       ok N: forget the N frames to the test address not yet read
  rest ...                    the REST session API's commands (rest_session_api.py)
  tap on|off                  copy each frame routed between endpoints (or stop): a
                              test sees what two endpoints say to each other
  tapped SECONDS              ok FIELD=VALUE... of the next copied frame, as recv
  relays                      ok ID,SIDES,UP,DOWN... of each relay: its id, the sides
                              joined (1 or 2), the bytes forwarded from the first side
                              to the second and back
  forwarded ID                ok UP,DOWN: the bytes relay ID forwarded each way, also
                              once it has ended (the last 256 ended relays are kept)
  cut ID                      cut both TCP connections of relay ID without a close frame
  pause-relay ID              forward nothing more on relay ID (both sides stay open,
                              and once the buffers are full their writes stall)
  resume-relay ID             forward again
  refuse-relay on|off         refuse new relay opening handshakes with 503 (or accept)
  quit                        stop the service

The relay, on the path "/tavrin/edge/relay": an endpoint presents the header lines
x-tavrin-endpoint-id, x-tavrin-relay-id (16 characters of standard Base64) and
x-tavrin-relay-key (upper-case hex SHA-1 of relay id + ":" + endpoint id); a missing
line or a bad id is refused with 400, a wrong key with 403, a third side of one id with
409. The first side waits (nothing of it is read) until the second joins, at most 60 s,
after which it is closed with 1001. Paired, binary messages go both ways in order, each
only once the other side took the one before; a close is passed on with its code, and
a connection that ends without a close frame cuts the other one.

Address texts are the endpoint's own: "system", "service:ID", "ID:INSTANCE" (Multi),
"ID" (Static).
"""
import argparse
import asyncio
import collections
import hashlib
import http
import os
import re
import secrets
import signal
import ssl
import struct
import subprocess
import sys
import tempfile

import rest_session_api

TYPE_NAMES = ["System", "Service", "Static", "Multi"]
EDGE_ERROR_CATEGORY = "tavrin.edge.channel"
EDGE_ERRORS = {1: "Bad request", 2: "Recipient unavailable", 3: "Service unavailable",
               4: "Maximum frame size exceeded", 5: "Invalid from"}
TEST_ADDRESS = (1, "edge-test", "")
MAXIMUM_FRAME = 1 << 20
MAXIMUM_QUEUED = 1000
RELAY_PATH = "/tavrin/edge/relay"
RELAY_ID = re.compile(r"\A[A-Za-z0-9+/]{16}\Z")
RELAY_WAIT_SECONDS = 60


def endpoint_key(type_name, endpoint_id):
    return hashlib.sha1((type_name + endpoint_id).encode()).hexdigest().upper()


def relay_key(relay_id, endpoint_id):
    return hashlib.sha1((relay_id + ":" + endpoint_id).encode()).hexdigest().upper()


class Relay:
    """Two WebSockets that presented one relay id, in the order they joined."""

    def __init__(self, relay_id):
        self.id = relay_id
        self.sides = []
        self.forwarded = [0, 0]  # bytes from side 0 to side 1, and back
        self.joined = asyncio.Event()
        self.forwarding = asyncio.Event()
        self.forwarding.set()
        self.ended = 0

    def describe(self):
        return f"{self.id},{len(self.sides)},{self.forwarded[0]},{self.forwarded[1]}"


def address_text(address):
    kind, principal, instance = address
    if kind == 0:
        return "system"
    if kind == 1:
        return "service:" + principal
    if kind == 2:
        return principal
    return principal + ":" + (instance or "*")


def parse_address(text):
    if text == "system":
        return (0, "", "")
    if text.startswith("service:"):
        return (1, text[len("service:"):], "")
    if ":" in text:
        principal, instance = text.rsplit(":", 1)
        return (3, principal, "" if instance == "*" else instance)
    return (2, text, "")


def make_certificate(folder, addresses=()):
    os.makedirs(folder, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, request, leaf = (os.path.join(folder, name) for name in ("edge.key", "edge.csr", "edge.pem"))
    extensions = os.path.join(folder, "edge.ext")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "30",
            "-subj", "/CN=Corvath local edge test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=localhost")
    with open(extensions, "w") as out:
        names = ["DNS:localhost"] + ["IP:" + address for address in ("127.0.0.1", "127.0.0.2", *addresses)]
        out.write("subjectAltName=" + ",".join(names) + "\n"
                  "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", leaf,
            "-days", "30", "-extfile", extensions)


def load_schema(schema, folder):
    # The pure-Python runtime reads modules from any protoc; the C one may not.
    os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"
    subprocess.run(["protoc", "--proto_path=" + os.path.dirname(os.path.abspath(schema)),
                    "--python_out=" + folder, os.path.basename(schema)], check=True)
    sys.path.insert(0, folder)
    import EndpointSchemas_pb2
    return EndpointSchemas_pb2


class FrameError(Exception):
    pass


class Edge:
    def __init__(self, pb, rest_agents=(), relay_wait=RELAY_WAIT_SECONDS):
        self.pb = pb
        self.relay_wait = relay_wait
        self.rest = rest_session_api.RestSessionApi(rest_agents)
        self.endpoints = {}
        self.refusing = False
        self.instance_mode = "auto"
        self.accepted = 0
        self.refused = 0
        self.inbox = asyncio.Queue(MAXIMUM_QUEUED)
        self.closes = []  # (address, code, reason) of ended connections, oldest first
        self.tapping = False
        self.tapped = asyncio.Queue(MAXIMUM_QUEUED)
        self.changed = asyncio.Condition()
        self.stopping = asyncio.Event()
        self.relays = {}
        self.ended_relays = collections.OrderedDict()  # id -> Relay, for "forwarded"
        self.refusing_relays = False

    # --- frames ---------------------------------------------------------------------------

    def set_address(self, target, address):
        target.address_type = address[0]
        if address[0] != 0:
            target.location.principal = address[1]
            target.location.instance = address[2]

    def get_address(self, source):
        return (source.address_type, source.location.principal, source.location.instance)

    def split(self, frame):
        if len(frame) < 2:
            raise FrameError("short frame")
        (length,) = struct.unpack_from(">H", frame, 0)
        if 2 + length > len(frame):
            raise FrameError("header past the end")
        header = self.pb.Message.Header()
        header.ParseFromString(frame[2:2 + length])
        if not header.HasField("to") or not header.HasField("from") or not header.HasField("type"):
            raise FrameError("header without to, from or type")
        return header, frame[2 + length:]

    def frame(self, to, source, kind, message_id, ack=False, tail=b""):
        header = self.pb.Message.Header()
        self.set_address(header.to, to)
        self.set_address(getattr(header, "from"), source)
        header.type = kind
        header.requires_acknowledgement = ack
        header.id = message_id
        encoded = header.SerializeToString()
        return struct.pack(">H", len(encoded)) + encoded + tail

    def error_frame(self, to, source, message_id, code):
        payload = self.pb.Payloads.Error(category=EDGE_ERROR_CATEGORY, code=code,
                                         description=EDGE_ERRORS[code], details="")
        return self.frame(to, source, self.pb.Message.Error, message_id, tail=payload.SerializeToString())

    def describe(self, frame):
        header, tail = self.split(frame)
        pb = self.pb
        fields = ["kind=" + pb.Message.Type.Name(header.type),
                  "from=" + address_text(self.get_address(getattr(header, "from"))),
                  "id=" + header.id.hex(), "ack=" + ("1" if header.requires_acknowledgement else "0")]
        if header.type in (pb.Message.Request, pb.Message.Notification):
            (length,) = struct.unpack_from(">H", tail, 0)
            request = pb.Payloads.Request.Header()
            request.ParseFromString(tail[2:2 + length])
            fields += ["topic=" + request.topic, "subtopic=" + request.subtopic,
                       "content=" + tail[2 + length:].hex()]
        elif header.type == pb.Message.Result:
            fields.append("content=" + tail.hex())
        elif header.type == pb.Message.Error:
            error = pb.Payloads.Error()
            error.ParseFromString(tail)
            fields += ["category=" + error.category, "code=" + str(error.code),
                       "description=" + error.description.replace(" ", "_")]
        return " ".join(fields)

    # --- endpoints ------------------------------------------------------------------------

    async def route(self, sender, frame):
        pb = self.pb
        try:
            header, _ = self.split(frame)
        except Exception:
            return  # nothing to answer to: no id, no sender we could trust
        source = self.get_address(getattr(header, "from"))
        to = self.get_address(header.to)
        answerable = header.type in (pb.Message.Request, pb.Message.Notification)
        if source != sender.edge_address:
            if answerable:
                await sender.send(self.error_frame(sender.edge_address, to, header.id, 5))
            return
        if to == TEST_ADDRESS:
            if not self.inbox.full():
                self.inbox.put_nowait(frame)
            return
        receiver = self.endpoints.get(to)
        if receiver is None:
            if answerable:
                await sender.send(self.error_frame(sender.edge_address, to, header.id, 2))
            return
        if self.tapping and not self.tapped.full():
            self.tapped.put_nowait(frame)
        try:
            await receiver.send(frame)
        except Exception:
            pass  # the receiver went away; its own handler unregisters it

    async def handler(self, websocket, path=None):
        if websocket.relay is not None:
            return await self.relay(websocket)
        address = websocket.edge_address
        previous = self.endpoints.get(address)
        if previous is not None:
            await previous.close(1001, "replaced")
        self.endpoints[address] = websocket
        websocket.edge_reading = asyncio.Event()
        websocket.edge_reading.set()
        async with self.changed:
            self.changed.notify_all()
        print("edge: connected " + address_text(address), file=sys.stderr, flush=True)
        try:
            async for frame in websocket:
                if not await self.reading(websocket):
                    break
                if isinstance(frame, bytes):
                    await self.route(websocket, frame)
        except Exception:
            pass
        finally:
            if self.endpoints.get(address) is websocket:
                del self.endpoints[address]
            await websocket.wait_closed()
            self.closes.append((address, websocket.close_code, websocket.close_reason or ""))
            del self.closes[:-MAXIMUM_QUEUED]
            print("edge: disconnected " + address_text(address), file=sys.stderr, flush=True)
            async with self.changed:
                self.changed.notify_all()

    async def reading(self, websocket):
        """Whether to go on once the endpoint's frames are read again (false when it
        closed while paused)."""
        if websocket.edge_reading.is_set():
            return True
        resumed = asyncio.ensure_future(websocket.edge_reading.wait())
        closed = asyncio.ensure_future(websocket.wait_closed())
        await asyncio.wait({resumed, closed}, return_when=asyncio.FIRST_COMPLETED)
        resumed.cancel()
        closed.cancel()
        return websocket.edge_reading.is_set()

    def check_identity(self, headers):
        """The endpoint's address from its identity lines, or an HTTP refusal."""
        kind, principal, key = (headers.get("x-tavrin-endpoint-" + name) for name in ("type", "id", "key"))
        if kind is None or principal is None or key is None:
            return None, (http.HTTPStatus.BAD_REQUEST, [], b"identity header lines missing\n")
        if kind not in TYPE_NAMES or (kind != "System" and not principal):
            return None, (http.HTTPStatus.BAD_REQUEST, [], b"bad endpoint type or id\n")
        if key != endpoint_key(kind, principal):
            return None, (http.HTTPStatus.FORBIDDEN, [], b"endpoint key does not match\n")
        kind = TYPE_NAMES.index(kind)
        instance = ""
        if kind == 3:
            instance = secrets.token_hex(4)
        return (kind, principal if kind != 0 else "", instance), None

    # --- relay --------------------------------------------------------------------------

    def check_relay(self, headers):
        """The relay that the opening request joins, or an HTTP refusal."""
        endpoint_id, relay_id, key = (headers.get("x-tavrin-" + name) for name in ("endpoint-id", "relay-id",
                                                                                     "relay-key"))
        if endpoint_id is None or relay_id is None or key is None:
            return None, (http.HTTPStatus.BAD_REQUEST, [], b"relay header lines missing\n")
        if not RELAY_ID.match(relay_id):
            return None, (http.HTTPStatus.BAD_REQUEST, [], b"bad relay id\n")
        if key != relay_key(relay_id, endpoint_id):
            return None, (http.HTTPStatus.FORBIDDEN, [], b"relay key does not match\n")
        relay = self.relays.setdefault(relay_id, Relay(relay_id))
        if len(relay.sides) >= 2:
            return None, (http.HTTPStatus.CONFLICT, [], b"relay has both sides\n")
        return relay, None

    async def relay(self, websocket):
        relay = websocket.relay
        websocket.relay_started = True
        side = relay.sides.index(websocket)
        print(f"edge: relay {relay.id} side {side} joined", file=sys.stderr, flush=True)
        try:
            if side == 0:
                joined = asyncio.ensure_future(relay.joined.wait())
                closed = asyncio.ensure_future(websocket.wait_closed())
                await asyncio.wait({joined, closed}, timeout=self.relay_wait, return_when=asyncio.FIRST_COMPLETED)
                joined.cancel()
                closed.cancel()
                if not relay.joined.is_set():
                    # Nobody to pair with: the side may come again with the same id.
                    relay.sides.remove(websocket)
                    if not relay.sides and self.relays.get(relay.id) is relay:
                        del self.relays[relay.id]
                    await websocket.close(1001, "no peer joined")
                    return
            else:
                relay.joined.set()
            await self.forward(relay, side)
        finally:
            relay.ended += 1
            if relay.joined.is_set() and relay.ended >= 2 and self.relays.get(relay.id) is relay:
                self.forget_relay(relay)

    def forget_relay(self, relay):
        """Takes a paired relay off the list; its counts stay for "forwarded"."""
        del self.relays[relay.id]
        self.ended_relays[relay.id] = relay
        self.ended_relays.move_to_end(relay.id)
        while len(self.ended_relays) > 256:
            self.ended_relays.popitem(last=False)

    async def forward(self, relay, side):
        import websockets
        source, target = relay.sides[side], relay.sides[1 - side]
        try:
            async for message in source:
                await relay.forwarding.wait()
                if isinstance(message, bytes):
                    await target.send(message)
                    relay.forwarded[side] += len(message)
        except websockets.ConnectionClosed:
            pass
        await source.wait_closed()
        if source.close_rcvd is None:
            if not target.transport.is_closing():
                target.transport.abort()  # the source was cut: so is the other side
        else:
            code = source.close_rcvd.code
            # 1005 (no code) and 1006 are never sent in a close frame.
            await target.close(code if code not in (1005, 1006) else 1000, source.close_rcvd.reason)

    def reply_instance(self, address):
        if self.instance_mode == "none":
            return None
        if self.instance_mode == "auto":
            return address[2] or None
        return self.instance_mode

    # --- control --------------------------------------------------------------------------

    def names(self, text, address):
        """Whether TEXT names ADDRESS; "ID:*" names every instance of ID."""
        wanted = parse_address(text)
        if wanted[0] == 3 and not wanted[2]:
            return address[0] == 3 and address[1] == wanted[1]
        return address == wanted

    def targets(self, text):
        """The connected endpoints that TEXT names; "ID:*" names every instance of ID."""
        if text == "all":
            return list(self.endpoints.values())
        return [e for a, e in self.endpoints.items() if self.names(text, a)]

    async def command(self, words):
        pb = self.pb
        verb, args = words[0], words[1:]
        if verb == "list":
            return "ok " + " ".join(sorted(address_text(a) for a in self.endpoints))
        if verb == "count":
            return f"ok {self.accepted} {self.refused}"
        if verb in ("wait", "gone"):
            wanted = verb == "wait"

            async def changed():
                async with self.changed:
                    await self.changed.wait_for(lambda: bool(self.targets(args[0])) == wanted)
            await asyncio.wait_for(changed(), float(args[1]))
            return "ok"
        if verb == "refuse":
            self.refusing = args[0] == "on"
            return "ok"
        if verb == "instance":
            self.instance_mode = args[0]
            return "ok"
        if verb in ("drop", "abort"):
            found = self.targets(args[0])
            for endpoint in found:
                if verb == "drop":
                    # The closing handshake may take the close timeout; answer at once.
                    code = int(args[1]) if len(args) > 1 else 1001
                    asyncio.get_running_loop().create_task(endpoint.close(code, "dropped by the edge"))
                else:
                    endpoint.transport.abort()
            return f"ok {len(found)}" if found else "error no such endpoint"
        if verb in ("pause", "resume"):
            found = self.targets(args[0])
            for endpoint in found:
                # Below the WebSocket protocol too, which would otherwise go on
                # answering pings and queueing frames.
                if verb == "pause":
                    endpoint.edge_reading.clear()
                    endpoint.transport.pause_reading()
                else:
                    endpoint.edge_reading.set()
                    endpoint.transport.resume_reading()
            return f"ok {len(found)}" if found else "error no such endpoint"
        if verb == "closed":
            def oldest():
                return next((c for c in self.closes if self.names(args[0], c[0])), None)

            async def ended():
                async with self.changed:
                    await self.changed.wait_for(lambda: oldest() is not None)
            await asyncio.wait_for(ended(), float(args[1]))
            close = oldest()
            self.closes.remove(close)
            return f"ok {close[1]}" + (" " + close[2] if close[2] else "")
        source = TEST_ADDRESS
        if verb == "sendfrom":
            verb, source, args = "send", parse_address(args[0]), args[1:]
        if verb in ("send", "reply"):
            found = self.targets(args[0])
            if len(found) != 1:
                return "error no such endpoint"
            endpoint = found[0]
            to = endpoint.edge_address
            field = lambda text: "" if text == "-" else text
            if verb == "send":
                kind = pb.Message.Type.Value(args[1])
                request = pb.Payloads.Request.Header(topic=field(args[4]), subtopic=field(args[5]))
                encoded = request.SerializeToString()
                tail = struct.pack(">H", len(encoded)) + encoded + bytes.fromhex(field(args[6]))
                frame = self.frame(to, source, kind, bytes.fromhex(args[3]), args[2] == "1", tail)
            else:
                kind = pb.Message.Type.Value(args[1])
                tail = bytes.fromhex(args[3]) if len(args) > 3 else b""
                frame = self.frame(to, TEST_ADDRESS, kind, bytes.fromhex(args[2]), False, tail)
            await endpoint.send(frame)
            return "ok"
        if verb == "flood":
            found = self.targets(args[0])
            if len(found) != 1:
                return "error no such endpoint"
            endpoint = found[0]
            request = pb.Payloads.Request.Header(topic=args[2], subtopic=args[3]).SerializeToString()
            tail = struct.pack(">H", len(request)) + request
            sent = 0
            try:
                for _ in range(int(args[1])):
                    await endpoint.send(self.frame(endpoint.edge_address, TEST_ADDRESS, pb.Message.Request,
                                                   secrets.token_bytes(16), False, tail))
                    sent += 1
            except Exception:
                pass  # the endpoint ended the connection
            return f"ok {sent}"
        if verb in ("recv", "tapped"):
            queue = self.inbox if verb == "recv" else self.tapped
            frame = await asyncio.wait_for(queue.get(), float(args[0]))
            return "ok " + self.describe(frame)
        if verb == "tap":
            self.tapping = args[0] == "on"
            if not self.tapping:
                while not self.tapped.empty():
                    self.tapped.get_nowait()
            return "ok"
        if verb == "clear":
            count = 0
            while not self.inbox.empty():
                self.inbox.get_nowait()
                count += 1
            return f"ok {count}"
        if verb == "rest":
            return self.rest.command(args)
        if verb == "relays":
            return " ".join(["ok"] + [relay.describe() for relay in self.relays.values()])
        if verb == "forwarded":
            relay = self.relays.get(args[0]) or self.ended_relays.get(args[0])
            if relay is None:
                return "error no such relay"
            return f"ok {relay.forwarded[0]},{relay.forwarded[1]}"
        if verb in ("cut", "pause-relay", "resume-relay"):
            relay = self.relays.get(args[0])
            if relay is None:
                return "error no such relay"
            if verb == "cut":
                self.forget_relay(relay)  # gone at once, not when its sides have noticed
                for websocket in relay.sides:
                    if not websocket.transport.is_closing():
                        websocket.transport.abort()
            elif verb == "pause-relay":
                relay.forwarding.clear()
            else:
                relay.forwarding.set()
            return "ok"
        if verb == "refuse-relay":
            self.refusing_relays = args[0] == "on"
            return "ok"
        if verb == "quit":
            self.stopping.set()
            return "ok"
        return "error unknown command"

    async def control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                words = line.decode(errors="replace").split()
                if not words:
                    continue
                try:
                    answer = await self.command(words)
                except asyncio.TimeoutError:
                    answer = "error timeout"
                except (IndexError, ValueError) as error:
                    answer = "error bad arguments: " + str(error).replace("\n", " ")
                writer.write((answer + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()


def protocol_for(edge):
    import websockets.legacy.server as server

    class EdgeProtocol(server.WebSocketServerProtocol):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.edge_address = None
            self.relay = None
            self.relay_started = False
            self.extra_headers = lambda path, headers: self.reply_headers()

        def connection_lost(self, exc):
            # A side whose opening failed after it had taken its place gives it back.
            if self.relay is not None and not self.relay_started and self in self.relay.sides:
                self.relay.sides.remove(self)
                if not self.relay.sides and edge.relays.get(self.relay.id) is self.relay:
                    del edge.relays[self.relay.id]
            super().connection_lost(exc)

        def reply_headers(self):
            if self.relay is not None:
                return []
            instance = edge.reply_instance(self.edge_address)
            return [] if instance is None else [("x-tavrin-endpoint-instance", instance)]

        async def process_request(self, path, headers):
            if edge.rest.handles(path):
                return await edge.rest.answer(path)
            if path.split("?", 1)[0] == RELAY_PATH:
                if edge.refusing_relays:
                    edge.refused += 1
                    return http.HTTPStatus.SERVICE_UNAVAILABLE, [], b"refusing relays\n"
                relay, refusal = edge.check_relay(headers)
                if refusal is not None:
                    edge.refused += 1
                    return refusal
                relay.sides.append(self)
                self.relay = relay
                edge.accepted += 1
                return None
            if edge.refusing:
                edge.refused += 1
                return http.HTTPStatus.SERVICE_UNAVAILABLE, [], b"refusing connects\n"
            self.edge_address, refusal = edge.check_identity(headers)
            if refusal is not None:
                edge.refused += 1
                return refusal
            edge.accepted += 1
            return None

    return EdgeProtocol


async def serve(options):
    import websockets
    with tempfile.TemporaryDirectory(prefix="edge-schema-") as folder:
        edge = Edge(load_schema(options.schema, folder), options.rest_agent or (), options.relay_wait)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(options.certificate, "edge.pem"),
                                os.path.join(options.certificate, "edge.key"))
        loop = asyncio.get_running_loop()
        for signum in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(signum, edge.stopping.set)
        control = await asyncio.start_unix_server(edge.control, options.control)
        servers = []
        for listen in options.listen or ["127.0.0.1:0"]:
            host, port = listen.rsplit(":", 1)
            servers.append(await websockets.serve(edge.handler, host, int(port), ssl=context,
                                                  create_protocol=protocol_for(edge), max_size=MAXIMUM_FRAME,
                                                  ping_interval=None, compression=None))
            print(f"listening {host} {servers[-1].sockets[0].getsockname()[1]}", flush=True)
        await edge.stopping.wait()
        for server in servers:
            server.close()
            await server.wait_closed()
        control.close()
        try:
            os.unlink(options.control)
        except OSError:
            pass


def main(argv):
    parser = argparse.ArgumentParser(description="local edge service")
    commands = parser.add_subparsers(dest="command", required=True)
    certificate = commands.add_parser("make-certificate")
    certificate.add_argument("folder")
    certificate.add_argument("--address", action="append", default=[])
    serving = commands.add_parser("serve")
    serving.add_argument("--schema", required=True)
    serving.add_argument("--certificate", required=True)
    serving.add_argument("--control", required=True)
    serving.add_argument("--listen", action="append")
    serving.add_argument("--rest-agent", nargs=2, action="append", metavar=("GUID", "PASSWORD"))
    serving.add_argument("--relay-wait", type=float, default=RELAY_WAIT_SECONDS)
    options = parser.parse_args(argv[1:])
    if options.command == "make-certificate":
        make_certificate(options.folder, options.address)
        return 0
    asyncio.run(serve(options))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
