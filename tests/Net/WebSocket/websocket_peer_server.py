#!/usr/bin/python3
"""WebSocket server (Debian's python3-websockets) for the channel's peer tests.

Listens on 127.0.0.1, port chosen by the system, and prints one line per event on
standard output:
  PORT <port>                 once listening
  FRAME <opcode> <length>     each data frame received (opcode 0 or 2)
  PING <length>               each ping received
  CLOSE <code> <reason>       a close frame received
  CLOSED <code> <reason>      when a connection has ended
The request path picks the behaviour: /echo sends every message back; /noping
echoes too but leaves pings unanswered; /close closes with 1000 "done" at once,
/goingaway with 1001 "going away".
The server ends by itself after a while, so a test that dies leaves nothing behind.
"""

import asyncio
import sys

from websockets.exceptions import ConnectionClosed
from websockets.frames import OP_BINARY, OP_CLOSE, OP_CONT, OP_PING, Close
from websockets.legacy.server import WebSocketServerProtocol, serve

LIFETIME_SECONDS = 120


def emit(line):
    print(line, flush=True)


class RecordingProtocol(WebSocketServerProtocol):
    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        if frame.opcode in (OP_CONT, OP_BINARY):
            emit(f"FRAME {frame.opcode} {len(frame.data)}")
        elif frame.opcode == OP_PING:
            emit(f"PING {len(frame.data)}")
        elif frame.opcode == OP_CLOSE:
            close = Close.parse(frame.data)
            emit(f"CLOSE {close.code} {close.reason}")
        return frame

    async def pong(self, data=b""):
        if self.path == "/noping":
            return
        await super().pong(data)


async def handler(websocket, path):
    try:
        if path == "/close":
            await websocket.close(1000, "done")
        elif path == "/goingaway":
            await websocket.close(1001, "going away")
        else:
            async for message in websocket:
                await websocket.send(message)
    except ConnectionClosed:
        pass
    try:
        await asyncio.wait_for(websocket.wait_closed(), 20)
    except asyncio.TimeoutError:
        pass
    emit(f"CLOSED {websocket.close_code} {websocket.close_reason}")


async def main():
    server = await serve(handler, "127.0.0.1", 0, create_protocol=RecordingProtocol, max_size=None,
                         ping_interval=None, compression=None, close_timeout=5)
    emit(f"PORT {server.sockets[0].getsockname()[1]}")
    await asyncio.sleep(LIFETIME_SECONDS)
    sys.exit(0)


if __name__ == "__main__":
    asyncio.run(main())
