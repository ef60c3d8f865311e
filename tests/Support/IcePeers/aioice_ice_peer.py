"""An ICE peer built on aioice (UDP), for interop tests against our agent.

It speaks the same JSON lines as nice_ice_peer.c: events on standard output,
commands on standard input, one object with a "type" field per line.

Usage: aioice_ice_peer.py --address IP [--controlling]
"""

import argparse
import asyncio
import json
import struct
import sys

import aioice
import aioice.ice


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


# Byte i of datagram s is (s * 31 + i) mod 256 after its 4-byte sequence number: a
# slice of one repeating run, so that checking a datagram costs less than its arrival
# interval and the socket's buffer never overruns while we check.
RUN = bytes(i & 0xFF for i in range(256 + 65536))


def datagram(sequence, size):
    start = (sequence * 31 + 4) & 0xFF
    return struct.pack("<I", sequence & 0xFFFFFFFF) + RUN[start:start + size - 4]


def endpoint(candidate):
    return "%s %s:%d" % (candidate.transport.lower(), candidate.host, candidate.port)


class Peer:
    def __init__(self, connection):
        self.connection = connection
        self.remote_done = asyncio.Event()
        self.credentials = asyncio.Event()
        self.expected = 0
        self.intact = set()  # sequence numbers: a repeat from a later round counts once
        self.bad = 0
        self.reported = False

    async def commands(self, reader):
        while True:
            line = await reader.readline()
            if not line:
                return
            try:
                command = json.loads(line)
            except ValueError:
                sys.stderr.write("not JSON: %r\n" % line)
                continue
            kind = command.get("type")
            if kind == "credentials":
                self.connection.remote_username = command["ufrag"]
                self.connection.remote_password = command["pwd"]
                self.credentials.set()
            elif kind == "candidate":
                sdp = command["sdp"]
                if sdp.startswith("candidate:"):
                    sdp = sdp[len("candidate:"):]
                await self.connection.add_remote_candidate(aioice.Candidate.from_sdp(sdp))
            elif kind == "candidates-done":
                await self.connection.add_remote_candidate(None)
                self.remote_done.set()
            elif kind == "send":
                asyncio.ensure_future(
                    self.send(int(command["count"]), int(command["size"]), int(command.get("rounds", 1)))
                )
            elif kind == "expect":
                self.expected = int(command["count"])
                self.report()

    async def send(self, count, size, rounds):
        # One datagram a millisecond: aioice reads its socket in Python, and a burst
        # would overrun its socket buffer. The whole run goes rounds times over, so a
        # datagram the path lost comes again.
        for _ in range(rounds):
            for sequence in range(count):
                await self.connection.sendto(datagram(sequence, size), 1)
                await asyncio.sleep(0.001)

    def report(self):
        if not self.reported and self.expected and len(self.intact) >= self.expected:
            self.reported = True
            emit({"type": "received", "intact": len(self.intact), "bad": self.bad})

    async def receive(self):
        while True:
            data, _ = await self.connection.recvfrom()
            if len(data) >= 4:
                (sequence,) = struct.unpack("<I", data[:4])
                if data == datagram(sequence, len(data)):
                    self.intact.add(sequence)
                else:
                    self.bad += 1
            else:
                self.bad += 1
            self.report()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--controlling", action="store_true")
    arguments = parser.parse_args()

    # This address alone: the test's host is the namespace, never the machine.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [arguments.address]
    ipv6 = ":" in arguments.address
    connection = aioice.Connection(ice_controlling=arguments.controlling, use_ipv4=not ipv6, use_ipv6=ipv6)
    peer = Peer(connection)

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    await connection.gather_candidates()
    emit({"type": "credentials", "ufrag": connection.local_username, "pwd": connection.local_password})
    for candidate in connection.local_candidates:
        emit({"type": "candidate", "sdp": "candidate:" + candidate.to_sdp()})
    emit({"type": "gathering-done"})

    commands = asyncio.ensure_future(peer.commands(reader))
    await peer.credentials.wait()
    await peer.remote_done.wait()
    try:
        await connection.connect()
    except ConnectionError:
        emit({"type": "state", "state": "failed"})
        await commands
        return
    emit({"type": "state", "state": "connected"})
    pair = connection._nominated.get(1)  # the selected pair: aioice keeps it here alone
    if pair is not None:
        emit({"type": "selected", "local": endpoint(pair.local_candidate), "remote": endpoint(pair.remote_candidate)})
    receiving = asyncio.ensure_future(peer.receive())
    await commands  # until the test closes our input
    receiving.cancel()
    await connection.close()


if __name__ == "__main__":
    asyncio.run(main())
