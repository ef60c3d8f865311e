# A UDP peer for the connected component's tests, on 127.0.0.1: prints the port it
# is bound to, then answers every datagram to where it came from. One that aioice's
# STUN codec reads (checking FINGERPRINT when there is one) is answered with the text
# "stun <class> <method> <attribute>...", one that looks like STUN but does not read
# with "unreadable <why>", and any other comes back with "echo " before it. Ends when
# its standard input closes.
import socket
import sys
import threading

from aioice import stun

peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
peer.bind(("127.0.0.1", 0))
print(peer.getsockname()[1], flush=True)


def serve():
    while True:
        data, sender = peer.recvfrom(65536)
        try:
            message = stun.parse_message(data)
        except ValueError as error:
            if data[:1] in (b"\x00", b"\x01"):
                peer.sendto(("unreadable " + str(error)).encode(), sender)
                continue
            peer.sendto(b"echo " + data, sender)
            continue
        words = ["stun", message.message_class.name, message.message_method.name]
        words.extend(message.attributes.keys())
        peer.sendto(" ".join(words).encode(), sender)


threading.Thread(target=serve, daemon=True).start()
sys.stdin.read()
