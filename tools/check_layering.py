#!/usr/bin/env python3
"""Checks the include graph of src/ against the allowed layering.

Every folder below src/ belongs to one component (the longest prefix in
COMPONENTS). A quoted #include may name a header of its own component or of a
component listed as allowed for it; anything else is a layering violation.
Adding an arrow to ALLOWED is a design decision: make it here, on purpose.

Usage: check_layering.py [SRC_ROOT]   (exit 0 clean, 1 on violations)
"""
import os
import re
import sys

# folder prefix below src/ -> component
COMPONENTS = {
    "Platform": "Platform",
    "Utility": "Utility",
    "Utility/Lifetime": "Lifetime",
    "Utility/Exceptions": "Exceptions",
    "Utility/Threading": "Threading",
    "Utility/Buffers": "Buffers",
    "Utility/Text": "Text",
    "Utility/Random": "Random",
    "Utility/Crypto": "Crypto",
    "Utility/Files": "Files",
    "Utility/Application": "Application",
    "Utility/Configuration": "Configuration",
    "Utility/Logging": "Logging",
    "Utility/Fatal": "Fatal",
    "Utility/Counters": "Counters",
    "Json": "Json",
    "Process": "Process",
    "IO": "IO",
    "Runner": "Runner",
    "Tavrin.Corvath": "Corvath",
    "Tavrin.Corvath/RemoteControl": "RemoteControl",
    "TavrinRemoteControlLib": "RemoteControlSchemas",
    "EndpointApplicationLib": "RemoteControlSchemas",
    "Net": "Net",
    "Net/Interfaces": "NetInterfaces",
    "Net/Sockets": "NetSockets",
    "Net/Security": "NetSecurity",
    "Net/Curl": "NetCurl",
    "Net/Proxy": "NetProxy",
    "Net/Http": "NetHttp",
    "Net/WebSocket": "NetWebSocket",
    "Net/MultipleConnectionChannel": "MultipleConnectionChannel",
    "Net/Stun": "Stun",
    "Net/Sockets/Datagrams": "Stun",
    "Net/Turn": "Turn",
    "Net/Ice": "Ice",
    "Net/ReliableDatagram": "ReliableDatagram",
    "Net/Driftwell": "Driftwell",
    "Endpoint": "Endpoint",
    "Endpoint/Wire": "EndpointWire",
    # The edge schema, generated into the build tree, is the wire's.
    "Endpoint/GeneratedFiles": "EndpointWire",
    "Endpoint/Events": "EndpointEvents",
    "Endpoint/Dispatch": "EndpointDispatch",
    "Endpoint/Connection": "EndpointConnection",
    "Endpoint/Components": "EndpointComponents",
    "Endpoint/PeerToPeer": "PeerToPeer",
    "Endpoint/TcpRelay": "PeerToPeer",
    "Endpoint/Driftwell": "EndpointDriftwell",
    "Database": "Database",
}

# The rooms of the core utilities, lowest first: each may include those before it
# in its own row only. Configuration and Logging lean on each other (logging reads
# its settings from the configuration; loading the configuration file logs what it
# read), and the crash handlers log.
UTILITY_ALLOWED = {
    "Lifetime": [],
    "Exceptions": ["Lifetime"],
    "Threading": ["Exceptions", "Lifetime"],
    "Buffers": ["Exceptions"],
    "Text": ["Buffers", "Exceptions"],
    "Random": ["Text", "Buffers", "Exceptions", "Lifetime"],
    "Crypto": ["Random", "Buffers", "Exceptions", "Lifetime"],
    "Files": ["Buffers", "Exceptions", "Lifetime"],
    "Application": ["Files", "Text", "Threading", "Exceptions", "Lifetime"],
    "Configuration": ["Logging", "Application", "Text", "Threading", "Exceptions",
                      "Lifetime"],
    "Logging": ["Configuration", "Application", "Files", "Random", "Text", "Threading",
                "Exceptions", "Lifetime"],
    "Fatal": ["Logging", "Exceptions", "Lifetime"],
    "Counters": ["Threading", "Exceptions", "Lifetime"],
}
UTILITY = ["Utility"] + list(UTILITY_ALLOWED)

# The rooms of the network clients, lowest first: addresses and interfaces, sockets,
# TLS, the libcurl bridge, proxy discovery, HTTP, WebSocket. Each may include those
# before it; the root of Net/ (files that belong to the whole subsystem) all of them.
NET_ROOMS = ["NetInterfaces", "NetSockets", "NetSecurity", "NetCurl", "NetProxy", "NetHttp",
             "NetWebSocket"]
NET = ["Net"] + NET_ROOMS

# The rooms of the edge endpoint, lowest first: the wire (addresses, ids, headers,
# messages, errors), events, dispatch (handlers, transactions, senders), the
# connection to the edge, the endpoint components. The facade at the root of
# Endpoint/ assembles them all.
ENDPOINT_ROOMS = ["EndpointWire", "EndpointEvents", "EndpointDispatch", "EndpointConnection",
                  "EndpointComponents"]
ENDPOINT = ["Endpoint"] + ENDPOINT_ROOMS


def lower_rooms(rooms, name):
    """The rooms before name in a list ordered lowest first."""
    return rooms[:rooms.index(name)]
CORE = UTILITY + ["Json", "Platform"]
RUNTIME = ["IO"] + CORE

# component -> components whose headers it may include (besides its own)
ALLOWED = {
    "Platform": [],
    "Utility": UTILITY + ["Platform"],
    **{name: rooms + ["Platform"] for name, rooms in UTILITY_ALLOWED.items()},
    "Json": UTILITY + ["Platform"],
    "IO": CORE,
    "Process": RUNTIME,
    "Runner": ["Process"] + RUNTIME,
    "Net": NET_ROOMS + RUNTIME,
    **{name: lower_rooms(NET_ROOMS, name) + RUNTIME for name in NET_ROOMS},
    "Stun": NET + RUNTIME,
    "Turn": ["Stun"] + NET + RUNTIME,
    "Ice": ["Turn", "Stun"] + NET + RUNTIME,
    "ReliableDatagram": NET + RUNTIME,
    # Part of the peer-to-peer library, but it knows only streams and the runtime.
    "MultipleConnectionChannel": NET + RUNTIME,
    "Endpoint": ENDPOINT_ROOMS + NET + RUNTIME,
    **{name: lower_rooms(ENDPOINT_ROOMS, name) + NET + RUNTIME for name in ENDPOINT_ROOMS},
    "PeerToPeer": ENDPOINT + ["MultipleConnectionChannel", "ReliableDatagram", "Ice", "Turn",
                              "Stun"] + NET + RUNTIME,
    "RemoteControlSchemas": [],
    "Database": CORE,
    # The download engine knows streams, HTTP and the runtime; the endpoint's side of
    # it (the store in the database, the component, its sessions) knows the engine.
    "Driftwell": NET + RUNTIME,
    "EndpointDriftwell": ["Driftwell", "PeerToPeer"] + ENDPOINT + ["Database"] + NET + RUNTIME,
    # Remote-control brokering: the REST calls, the host's process and loopback link,
    # the peer-to-peer sessions it relays over.
    "RemoteControl": ["Process", "RemoteControlSchemas", "PeerToPeer"] + ENDPOINT + NET + RUNTIME,
    # The shell: the endpoint with its components (sessions, the download service), the
    # remote-control brokering beside it.
    "Corvath": ["RemoteControl", "Runner", "Process", "RemoteControlSchemas", "EndpointDriftwell", "PeerToPeer"]
               + ENDPOINT + NET + RUNTIME,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl", ".ipp")


def component_of(rel_path):
    """The component of a path relative to src/, or None when no prefix matches."""
    parts = rel_path.replace(os.sep, "/").split("/")
    for n in range(len(parts) - 1, 0, -1):
        prefix = "/".join(parts[:n])
        if prefix in COMPONENTS:
            return COMPONENTS[prefix]
    return None


def check(src_root):
    violations = []
    for folder, _, files in os.walk(src_root):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src_root)
            owner = component_of(rel)
            if owner is None:
                violations.append(f"{rel}: folder belongs to no component")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    # A header next to the includer is its own component's.
                    if os.path.exists(os.path.join(folder, target)):
                        target_rel = os.path.relpath(os.path.join(folder, target), src_root)
                    else:
                        target_rel = target
                    used = component_of(target_rel)
                    if used is None:
                        if not os.path.exists(os.path.join(src_root, target_rel)):
                            continue  # generated or external header
                        violations.append(f"{rel}:{lineno}: includes {target} of no component")
                        continue
                    if used != owner and used not in ALLOWED.get(owner, []):
                        violations.append(
                            f"{rel}:{lineno}: {owner} may not include {target} ({used})")
    return violations


def main(argv):
    src_root = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src")
    violations = check(src_root)
    for v in violations:
        print(v)
    if violations:
        print(f"layering: {len(violations)} violation(s)")
        return 1
    print("layering: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
