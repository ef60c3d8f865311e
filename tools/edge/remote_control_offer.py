#!/usr/bin/python3
"""Plays the peer of a remote-control session against an endpoint that scripts/run
runs: tells the local edge's REST stand-in of a session and its policy, offers the
session as "TavrinRemoteControl" with the tests' relay peer (TcpRelayPeer, an edge
endpoint of its own), connects to the peer's end of the relay, sends a line and
prints what comes back (the stand-in host echoes it), then ends the session and
prints the status reports the stand-in received.

  remote_control_offer.py ROOT [--policy N] [--text TEXT] [--peer PROGRAM] [--ca-file PEM]

ROOT is the sandbox that scripts/run prints (TAVRIN_ROOT=...): its edge control
socket, the edge's ports and the agent ini are read from there. The policy is 2
(notify; with nobody at the console the host starts at once) unless given; 3 or 4
ask the console user through the alert first.
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SESSION_ID = "5e55a0c0-run-0001"
SESSION_KEY = "key-run"
RELAY_SESSION = "72756e2d72656d6f74652d636f6e7472"  # 16 bytes, "run-remote-contr"


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def session_description(policy, administrator):
    """The Session message (fields 1, 2, 3 and 5) in protobuf's wire format."""
    def text(field, value):
        data = value.encode()
        return varint(field << 3 | 2) + varint(len(data)) + data
    return (text(1, SESSION_ID) + text(2, SESSION_KEY) + text(3, administrator) +
            varint(5 << 3 | 0) + varint(policy))


def ask(control, line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(control)
        s.sendall(line.encode() + b"\n")
        answer = s.makefile().readline().strip()
    if not answer.startswith("ok"):
        sys.exit(f"offer: the edge answered {answer!r} to {line!r}")
    return answer


def main(argv):
    parser = argparse.ArgumentParser(description="play the peer of a remote-control session")
    parser.add_argument("root")
    parser.add_argument("--policy", type=int, default=2)
    parser.add_argument("--text", default="hello from the peer")
    parser.add_argument("--peer", default=os.path.join(TOP, "build/release/tests/TcpRelayPeer"))
    parser.add_argument("--ca-file", default=os.path.join(TOP, "build/local-edge/ca.pem"))
    args = parser.parse_args(argv)

    control = os.path.join(args.root, "edge/control")
    with open(os.path.join(args.root, "edge/listening")) as listening:
        port = next(line.split()[2] for line in listening if line.split()[1:2] == ["127.0.0.1"])
    with open(os.path.join(args.root, "Library/Preferences/TavrinD.ini")) as ini:
        guid = re.search(r"^Agent_Guid (\S+)", ini.read(), re.MULTILINE).group(1)

    ask(control, f"rest session {SESSION_ID} {SESSION_KEY}")
    ask(control, f"rest policy {args.policy}")
    logs = os.path.join(args.root, "peer")
    os.makedirs(logs, exist_ok=True)
    peer = subprocess.Popen(
        [args.peer, "initiator", "--edge-port", port, "--ca-file", args.ca_file, "--id", "agent-run-peer",
         "--log-folder", logs, "--peer", "agent-" + guid, "--session", RELAY_SESSION,
         "--application", "TavrinRemoteControl", "--content", session_description(args.policy, "Ann").hex()],
        stdout=subprocess.PIPE, text=True)
    try:
        for line in peer.stdout:
            line = line.strip()
            print("peer:", line)
            if line.startswith("port "):
                break
        else:
            sys.exit("offer: the peer ended before it listened")
        with socket.create_connection(("127.0.0.1", int(line.split()[1])), timeout=60) as relay:
            relay.sendall(args.text.encode() + b"\n")
            echoed = relay.makefile().readline()
            print("host echoed:", echoed.rstrip("\n"))
        for line in peer.stdout:
            print("peer:", line.strip())
        peer.wait(30)
    finally:
        if peer.poll() is None:
            peer.terminate()
            peer.wait()
    # The "ended" report follows the relay's end.
    for _ in range(50):
        entries = ask(control, "rest entries").split()[1:]
        if any(",state=ended," in entry for entry in entries):
            break
        time.sleep(0.1)
    for entry in entries:
        print("status report:", entry)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
