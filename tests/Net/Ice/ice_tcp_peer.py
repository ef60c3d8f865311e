# An ICE-TCP peer for the tests: RFC 4571 frames on every accepted connection; a
# payload that aioice's STUN codec reads as a Binding request with FINGERPRINT is
# answered with a success response carrying the connection's remote address as
# XOR-MAPPED-ADDRESS (with MESSAGE-INTEGRITY under the key given as the first
# argument, if any, then FINGERPRINT); any other payload is sent back unchanged.
# Prints the port it listens on, on 127.0.0.1.
import socket
import struct
import sys
import threading

from aioice import stun

key = sys.argv[1].encode() if len(sys.argv) > 1 and sys.argv[1] else None


def receive(connection, count):
    data = b""
    while len(data) < count:
        try:
            more = connection.recv(count - len(data))
        except ConnectionResetError:
            return None
        if not more:
            return None
        data += more
    return data


def serve(connection, address):
    with connection:
        while True:
            length = receive(connection, 2)
            if length is None:
                return
            payload = receive(connection, struct.unpack("!H", length)[0])
            if payload is None:
                return
            try:
                message = stun.parse_message(payload)
            except ValueError:
                connection.sendall(length + payload)
                continue
            if (
                "FINGERPRINT" not in message.attributes
                or message.message_class != stun.Class.REQUEST
                or message.message_method != stun.Method.BINDING
            ):
                continue
            answer = stun.Message(stun.Method.BINDING, stun.Class.RESPONSE, message.transaction_id)
            answer.attributes["XOR-MAPPED-ADDRESS"] = address
            if key:
                answer.add_message_integrity(key)
            else:
                answer.attributes["FINGERPRINT"] = stun.message_fingerprint(bytes(answer))
            data = bytes(answer)
            connection.sendall(struct.pack("!H", len(data)) + data)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    connection, address = listener.accept()
    threading.Thread(target=serve, args=(connection, address), daemon=True).start()
