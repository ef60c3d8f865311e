#!/usr/bin/env python3
"""The layering check passes a tree that keeps the rules and fails one that breaks them."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                     "check_layering.py")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        write(root, "Utility/Buffer.h", "#pragma once\n")
        write(root, "IO/ActorQueue.h", '#include "Utility/Buffer.h"\n#include <vector>\n')
        write(root, "IO/Channels/Channel.h", '#include "IO/ActorQueue.h"\n#include "Sibling.h"\n')
        write(root, "IO/Channels/Sibling.h", "#pragma once\n")
        clean = run(root)
        if clean.returncode != 0:
            print("FAIL: a clean tree was refused:\n" + clean.stdout)
            failures += 1

        # The I/O runtime must not reach up into the network clients.
        write(root, "Net/Http/HttpClient.h", "#pragma once\n")
        write(root, "IO/Bad.h", '#include "Net/Http/HttpClient.h"\n')
        wrong = run(root)
        if wrong.returncode == 0 or "IO/Bad.h:1: IO may not include Net/Http/HttpClient.h" not in wrong.stdout:
            print("FAIL: a wrong include was not reported:\n" + wrong.stdout)
            failures += 1

        os.remove(os.path.join(root, "IO/Bad.h"))

        # Inside the core utilities, a lower room must not reach into a higher one.
        write(root, "Utility/Logging/Logger.h", "#pragma once\n")
        write(root, "Utility/Exceptions/Bad.h", '#include "Utility/Logging/Logger.h"\n')
        upward = run(root)
        if upward.returncode == 0 or (
                "Utility/Exceptions/Bad.h:1: Exceptions may not include "
                "Utility/Logging/Logger.h (Logging)") not in upward.stdout:
            print("FAIL: an upward include between utility rooms was not reported:\n"
                  + upward.stdout)
            failures += 1
        os.remove(os.path.join(root, "Utility/Exceptions/Bad.h"))

        # The rooms of the network clients and of the endpoint keep their order too:
        # HTTP may not reach up into WebSocket, the wire not into the connection.
        for lower, higher, owner, used in (
                ("Net/Http/Bad.h", "Net/WebSocket/WebSocketChannel.h", "NetHttp",
                 "NetWebSocket"),
                ("Endpoint/Wire/Bad.h", "Endpoint/Connection/EndpointConnection.h",
                 "EndpointWire", "EndpointConnection")):
            write(root, higher, "#pragma once\n")
            write(root, lower, f'#include "{higher}"\n')
            upward = run(root)
            expected = f"{lower}:1: {owner} may not include {higher} ({used})"
            if upward.returncode == 0 or expected not in upward.stdout:
                print(f"FAIL: {lower} including {higher} was not reported:\n" + upward.stdout)
                failures += 1
            os.remove(os.path.join(root, lower))
            # ... while the higher room may include the lower one.
            write(root, higher, f'#include "{lower.replace("Bad.h", "Fine.h")}"\n')
            write(root, lower.replace("Bad.h", "Fine.h"), "#pragma once\n")
            downward = run(root)
            if downward.returncode != 0:
                print(f"FAIL: {higher} including a lower room was refused:\n" + downward.stdout)
                failures += 1
        write(root, "Stray/Thing.h", "#pragma once\n")
        stray = run(root)
        if stray.returncode == 0 or "Stray/Thing.h: folder belongs to no component" not in stray.stdout:
            print("FAIL: a folder outside the table was not reported:\n" + stray.stdout)
            failures += 1
    print(f"{8 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
