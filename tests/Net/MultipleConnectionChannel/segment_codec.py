#!/usr/bin/python3
"""The multiple-connection channel's segments, written from their description and
not from the C++ code, so that the wire test compares two readings of it.

A segment is a 30-byte header, all integers big-endian: u64 sequence, u64
acknowledgement, u32 length, u32 timestamp, u32 echo, u8 flags (bit 0 FIN, bits 1
to 7 zero), u8 connections (bit n for connection n); then `length` payload bytes,
at most 32738.

  segment_codec.py decode   one connection's bytes on stdin; prints one line per
                            segment: "S=.. A=.. L=.. F=[FIN] C=n,m T=.. E=.. P=<hex>"
                            and exits 1 at a header the format forbids or a
                            segment cut short
  segment_codec.py encode   reads lines "sequence acknowledgement timestamp echo
                            flags connections payload-hex" on stdin and writes
                            their segments to stdout
"""

import struct
import sys

HEADER = struct.Struct(">QQIIIBB")
MAX_PAYLOAD = 32768 - HEADER.size


def describe(sequence, acknowledgement, length, timestamp, echo, flags, connections):
    numbers = ",".join(str(n) for n in range(8) if connections & (1 << n))
    return "S=%d A=%d L=%d F=%s C=%s T=%d E=%d" % (
        sequence, acknowledgement, length, "FIN" if flags & 1 else "", numbers, timestamp, echo)


def decode(data):
    offset = 0
    while offset < len(data):
        if len(data) - offset < HEADER.size:
            sys.exit("a header cut short at %d" % offset)
        fields = HEADER.unpack_from(data, offset)
        sequence, acknowledgement, length, timestamp, echo, flags, connections = fields
        if flags & ~1:
            sys.exit("flags bits 1 to 7 set at %d" % offset)
        if length > MAX_PAYLOAD:
            sys.exit("payload of %d bytes at %d" % (length, offset))
        if timestamp == 0:
            sys.exit("timestamp 0 at %d" % offset)
        payload = data[offset + HEADER.size:offset + HEADER.size + length]
        if len(payload) != length:
            sys.exit("a payload cut short at %d" % offset)
        # Encoding the fields again must give the very bytes received.
        if HEADER.pack(*fields) != data[offset:offset + HEADER.size]:
            sys.exit("not the canonical encoding at %d" % offset)
        print(describe(*fields) + " P=" + payload.hex())
        offset += HEADER.size + length


def encode(lines):
    out = bytearray()
    for line in lines:
        if not line.strip():
            continue
        words = line.split()
        sequence, acknowledgement, timestamp, echo, flags, connections = (int(w) for w in words[:6])
        payload = bytes.fromhex(words[6]) if len(words) > 6 else b""
        if len(payload) > MAX_PAYLOAD:
            sys.exit("payload too long")
        out += HEADER.pack(sequence, acknowledgement, len(payload), timestamp, echo, flags, connections) + payload
    sys.stdout.buffer.write(bytes(out))


def main():
    if sys.argv[1:] == ["decode"]:
        decode(sys.stdin.buffer.read())
    elif sys.argv[1:] == ["encode"]:
        encode(sys.stdin.read().splitlines())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
