#!/usr/bin/python3
"""Servers for the WebSocket connector's peer tests, on 127.0.0.1 with a port chosen
by the system; prints "PORT <port>" once listening.

  websocket_connector_server.py raw [CERT KEY]
      A hand-written server whose request path picks the reply: /echo (a correct
      101, then every frame's payload sent back), /first-frame (the 101 and a frame
      "hello" in one send), /status/<code>, /bad-accept, /extensions, /silent. Per
      connection it prints "TLS <version>" after a handshake, "REQUEST <path>",
      "HEADER <line>" for each request line, and at the end "END close_notify",
      "END truncated", "END reset" or "END eof".
  websocket_connector_server.py websockets [CERT KEY]
      python3-websockets echoing every message.
The server ends by itself after a while, so a test that dies leaves nothing behind.
"""

import asyncio
import base64
import hashlib
import socket
import ssl
import sys
import threading

LIFETIME_SECONDS = 120
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


_emit_lock = threading.Lock()


def emit(line):
    # One write per line, under a lock: print() writes the text and its newline
    # separately, so two connections' threads could interleave them into a joined
    # line and an empty one.
    with _emit_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def context(argv):
    if len(argv) < 2:
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(argv[0], argv[1])
    # Debian's default hides a truncated connection; the tests tell the two apart.
    ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    return ctx


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def read_exact(conn, buffer, n):
    while len(buffer) < n:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError
        buffer += chunk
    return buffer


def echo_frames(conn, buffer):
    while True:
        buffer = read_exact(conn, buffer, 2)
        opcode, length = buffer[0] & 0x0F, buffer[1] & 0x7F
        offset = 2
        if length == 126:
            buffer = read_exact(conn, buffer, 4)
            length, offset = int.from_bytes(buffer[2:4], "big"), 4
        elif length == 127:
            buffer = read_exact(conn, buffer, 10)
            length, offset = int.from_bytes(buffer[2:10], "big"), 10
        buffer = read_exact(conn, buffer, offset + 4 + length)
        mask = buffer[offset:offset + 4]
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buffer[offset + 4:offset + 4 + length]))
        buffer = buffer[offset + 4 + length:]
        if opcode == 8:
            conn.sendall(b"\x88\x02" + payload[:2])
            continue
        if opcode == 9:
            conn.sendall(bytes([0x8A, len(payload)]) + payload)
            continue
        if length < 126:
            header = bytes([0x80 | opcode, length])
        elif length < 65536:
            header = bytes([0x80 | opcode, 126]) + length.to_bytes(2, "big")
        else:
            header = bytes([0x80 | opcode, 127]) + length.to_bytes(8, "big")
        conn.sendall(header + payload)


def end_of(conn, error):
    if error is None:
        return "END close_notify" if isinstance(conn, ssl.SSLSocket) else "END eof"
    if isinstance(error, (ConnectionResetError, BrokenPipeError)) or getattr(error, "errno", None) == 104:
        return "END reset"
    if isinstance(error, ssl.SSLEOFError) or "UNEXPECTED_EOF" in str(error):
        return "END truncated"
    return f"END error {error}"


def wait_end(conn):
    try:
        while conn.recv(65536):
            pass
        emit(end_of(conn, None))
    except OSError as e:
        emit(end_of(conn, e))


def serve_raw(conn, ctx):
    try:
        if ctx is not None:
            conn = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
            emit(f"TLS {conn.version()}")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                emit("END eof")
                return
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1]
        emit(f"REQUEST {path}")
        key = ""
        for line in lines[1:]:
            emit(f"HEADER {line}")
            name, _, value = line.partition(":")
            if name.lower() == "sec-websocket-key":
                key = value.strip()
        ok = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              f"Sec-WebSocket-Accept: {accept_value(key)}\r\n")
        if path == "/echo":
            conn.sendall((ok + "\r\n").encode())
        elif path == "/first-frame":
            conn.sendall((ok + "\r\n").encode() + b"\x82\x05hello")
        elif path.startswith("/status/"):
            code = path[len("/status/"):]
            conn.sendall(f"HTTP/1.1 {code} Other\r\nLocation: /echo\r\nContent-Length: 4\r\n\r\nbody".encode())
            wait_end(conn)
            return
        elif path == "/bad-accept":
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Accept: {accept_value(key).lower()}\r\n\r\n").encode())
            wait_end(conn)
            return
        elif path == "/extensions":
            conn.sendall((ok + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n").encode())
            wait_end(conn)
            return
        else:
            wait_end(conn)
            return
        try:
            echo_frames(conn, bytearray(rest))
        except EOFError:
            emit(end_of(conn, None))
        except OSError as e:
            emit(end_of(conn, e))
    except Exception as e:  # a test's failure shows in its expectations
        emit(f"END error {e}")
    finally:
        conn.close()


def run_raw(ctx):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    emit(f"PORT {listener.getsockname()[1]}")
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_raw, args=(conn, ctx), daemon=True).start()


async def run_websockets(ctx):
    from websockets.legacy.server import serve

    async def echo(websocket, path):
        async for message in websocket:
            await websocket.send(message)

    async with serve(echo, "127.0.0.1", 0, ssl=ctx, max_size=None, compression=None) as server:
        emit(f"PORT {server.sockets[0].getsockname()[1]}")
        await asyncio.sleep(LIFETIME_SECONDS)


def main():
    threading.Timer(LIFETIME_SECONDS, lambda: __import__("os")._exit(0)).start()
    ctx = context(sys.argv[2:])
    if sys.argv[1] == "raw":
        run_raw(ctx)
    else:
        asyncio.run(run_websockets(ctx))


if __name__ == "__main__":
    main()
