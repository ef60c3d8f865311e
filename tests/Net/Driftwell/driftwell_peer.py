#!/usr/bin/python3
"""A peer of the download wire over TCP, on Python's protobuf runtime and the module
that protoc made from the same Driftwell.proto:

  driftwell_peer.py fetch MODULE PORT SIZE PIECE BLOCK SEED
      Connects to 127.0.0.1:PORT and fetches every BLOCK-byte block of a SIZE-byte
      file of PIECE-byte pieces in an order shuffled by SEED, 32 requests under way,
      cancelling about one request in twenty on the way (and asking again for those
      that then do not come). Prints the SHA-256 of the assembled file, the number of
      cancels sent and the number of Blocks received.

  driftwell_peer.py seed MODULE FILE PIECE CHOKE_AFTER
      Listens on 127.0.0.1 (port chosen by the system, printed on a line of its own)
      and serves the blocks of FILE to the one peer that connects: it unchokes at
      once, answers WantBlocks with Blocks, and after CHOKE_AFTER Blocks chokes, drops
      what was asked for meanwhile, waits a moment and unchokes again. Prints the
      number of requests it dropped, then ends when the peer closes.

  driftwell_peer.py hostile MODULE PORT KIND [COUNT]
      Connects to 127.0.0.1:PORT and misbehaves: "length" announces a frame of
      4 GiB - 1 bytes, "bitmap" sends a PieceBitmap of 2^32 - 1 pieces, "have" a
      HavePiece of piece 2^32 - 1, "wants" COUNT WantBlocks (a multiple of 16; a
      million, WANTS, by default) that it never reads the answers of. Then it prints
      "sent". A wants peer then waits, without reading, until it is killed; the others
      read and drop what comes until the stream ends, print "closed" and wait.

  driftwell_peer.py edges MODULE PORT SIZE PIECE BLOCK
      Connects to 127.0.0.1:PORT and asks for blocks of at most BLOCK / 2 bytes at the
      edges of the first and the last piece of a SIZE-byte file of PIECE-byte pieces:
      those that end where the piece ends, and those that end one byte later, whose
      offset and length wrap around 2^64, or of the piece after the last. Once both good ones came, and half a second
      after, prints each Block received as "PIECE OFFSET LENGTH DATA-LENGTH", sorted,
      then "end".
"""
import hashlib
import random
import socket
import struct
import sys
import time

# The WantBlocks of a "wants" peer: 8 KiB blocks at the start of pieces 0 to 15, in
# turn.
WANTS = 1000000


def load(module):
    sys.path.insert(0, module)
    import Driftwell_pb2
    return Driftwell_pb2


class Wire:
    def __init__(self, sock, pb):
        self.sock = sock
        self.pb = pb
        self.data = b''

    def send(self, message):
        self.sock.sendall(frame(message))

    def _fill(self, n):
        while len(self.data) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                return False
            self.data += chunk
        return True

    TIMEOUT = object()

    def receive(self, timeout=None):
        """The next message, None at the end of the stream, TIMEOUT after timeout."""
        self.sock.settimeout(timeout)
        try:
            if not self._fill(4):
                return None
            (length,) = struct.unpack('>I', self.data[:4])
            if not self._fill(4 + length):
                return None
        except socket.timeout:
            return Wire.TIMEOUT
        finally:
            self.sock.settimeout(None)
        message = self.pb.Message()
        message.ParseFromString(self.data[4:4 + length])
        self.data = self.data[4 + length:]
        return message


def frame(message):
    body = message.SerializeToString()
    return struct.pack('>I', len(body)) + body


def block_request(pb, command, piece, offset, length):
    message = pb.Message()
    message.command = command
    message.piece_index = piece
    message.block_offset = offset
    message.block_length = length
    return message


def fetch(module, port, size, piece, block, seed):
    pb = load(module)
    rng = random.Random(seed)
    blocks = []
    for p in range((size + piece - 1) // piece):
        plen = min(piece, size - p * piece)
        for off in range(0, plen, block):
            blocks.append((p, off, min(block, plen - off)))
    rng.shuffle(blocks)
    content = bytearray(size)
    missing = set(blocks)
    outstanding = set()
    cancels = 0
    received = 0
    wire = Wire(socket.create_connection(('127.0.0.1', port)), pb)
    queue = list(blocks)
    while missing:
        while queue and len(outstanding) < 32:
            key = queue.pop()
            if key not in missing:
                continue
            wire.send(block_request(pb, pb.WantBlock, *key))
            outstanding.add(key)
            if rng.random() < 0.05:
                wire.send(block_request(pb, pb.CancelBlock, *key))
                outstanding.discard(key)
                cancels += 1
                # Asked for again at the end, unless the block comes all the same.
                queue.insert(0, key)
        message = wire.receive(timeout=None if outstanding else 0.5)
        if message is Wire.TIMEOUT:
            continue
        if message is None:
            raise SystemExit('stream ended with %d requests open' % len(outstanding))
        if message.command != pb.Block:
            continue
        key = (message.piece_index, message.block_offset, message.block_length)
        received += 1
        outstanding.discard(key)
        if key in missing:
            start = key[0] * piece + key[1]
            content[start:start + key[2]] = message.block_data
            missing.discard(key)
    wire.sock.close()
    print(hashlib.sha256(content).hexdigest())
    print(cancels)
    print(received)


def seed(module, path, piece, choke_after):
    pb = load(module)
    content = open(path, 'rb').read()
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    wire = Wire(sock, pb)
    unchoke = pb.Message()
    unchoke.choke = False
    choke = pb.Message()
    choke.choke = True
    wire.send(unchoke)
    served = 0
    dropped = 0
    choked = False
    choked_at = None
    while True:
        message = wire.receive(timeout=0.05 if choked else None)
        if choked and time.monotonic() - choked_at > 0.3:
            choked = False
            wire.send(unchoke)
        if message is Wire.TIMEOUT:
            continue
        if message is None:
            break
        if message.command != pb.WantBlock:
            continue
        if choked:
            dropped += 1
            continue
        start = message.piece_index * piece + message.block_offset
        reply = block_request(pb, pb.Block, message.piece_index, message.block_offset, message.block_length)
        reply.block_data = content[start:start + message.block_length]
        wire.send(reply)
        served += 1
        if served == choke_after:
            wire.send(choke)
            choked = True
            choked_at = time.monotonic()
    print(dropped, flush=True)


def edges(module, port, size, piece, block):
    pb = load(module)
    wire = Wire(socket.create_connection(('127.0.0.1', port)), pb)
    last = (size - 1) // piece
    last_length = size - last * piece
    half = block // 2
    tail = min(half, last_length)
    good = [(0, piece - half, half), (last, last_length - tail, tail)]
    bad = [(0, piece - half + 1, half), (last, last_length - tail + 1, tail), (0, 2**64 - 1, 2),
           (last, 2**64 - half, half + 1), (last + 1, 0, half)]
    for key in bad + good:
        wire.send(block_request(pb, pb.WantBlock, *key))
    received = []
    missing = set(good)
    deadline = None
    while deadline is None or time.monotonic() < deadline:
        timeout = None if deadline is None else max(0.0, deadline - time.monotonic())
        message = wire.receive(timeout=timeout)
        if message is Wire.TIMEOUT:
            break
        if message is None:
            received.append('stream ended')
            break
        if message.command != pb.Block:
            continue
        key = (message.piece_index, message.block_offset, message.block_length)
        received.append('%d %d %d %d' % (key + (len(message.block_data),)))
        missing.discard(key)
        if not missing and deadline is None:
            deadline = time.monotonic() + 0.5
    wire.sock.close()
    for line in sorted(received):
        print(line)
    print('end')


def hostile(module, port, kind, wants=WANTS):
    pb = load(module)
    sock = socket.create_connection(('127.0.0.1', port))
    wire = Wire(sock, pb)
    if kind == 'length':
        sock.sendall(b'\xff\xff\xff\xff' + b'x' * 4096)
    elif kind == 'bitmap':
        message = pb.Message()
        message.command = pb.PieceBitmap
        message.piece_bitmap_length = 0xffffffff
        message.piece_bitmap = b'\xff' * 1024
        wire.send(message)
    elif kind == 'have':
        message = pb.Message()
        message.command = pb.HavePiece
        message.piece_index = 0xffffffff
        wire.send(message)
    elif kind == 'wants':
        # Sixteen distinct frames, repeated: the pure-Python runtime would spend tens
        # of seconds making a million messages one by one.
        turn = b''.join(frame(block_request(pb, pb.WantBlock, piece, 0, 8192)) for piece in range(16))
        sock.sendall(turn * (wants // 16))
    print('sent', flush=True)
    if kind != 'wants':
        try:
            while sock.recv(1 << 16):
                pass
        except OSError:
            pass
        print('closed', flush=True)
    # A wants peer never reads: what we are sent stays in the socket buffers, until
    # the test ends this process.
    while True:
        time.sleep(1)


if __name__ == '__main__':
    if sys.argv[1] == 'hostile':
        hostile(sys.argv[2], int(sys.argv[3]), sys.argv[4], *(int(a) for a in sys.argv[5:6]))
    elif sys.argv[1] == 'edges':
        edges(sys.argv[2], *(int(a) for a in sys.argv[3:7]))
    elif sys.argv[1] == 'fetch':
        fetch(sys.argv[2], *(int(a) for a in sys.argv[3:8]))
    elif sys.argv[1] == 'seed':
        seed(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        raise SystemExit(__doc__)
