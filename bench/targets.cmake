# tavrin_benchmark(<Name> LIBS <libraries>) for each <Name>Bench.cpp in this folder.
tavrin_benchmark(HierarchicalMutex LIBS TavrinUtility)
tavrin_benchmark(Logging LIBS TavrinUtility)
tavrin_benchmark(ActorQueue LIBS TavrinIO)
tavrin_benchmark(Digest LIBS TavrinUtility OpenSSL::Crypto)
tavrin_benchmark(ManagedStreamChannelRelay LIBS TavrinNet)
tavrin_benchmark(StunMessage LIBS TavrinStun OpenSSL::Crypto ZLIB::ZLIB)
tavrin_benchmark(Database LIBS TavrinDatabase PkgConfig::SQLCIPHER)
tavrin_benchmark(HttpClient LIBS TavrinNet)
tavrin_benchmark(HttpFileDownload LIBS TavrinNet)
tavrin_benchmark(WebSocketChannel LIBS TavrinNet)
tavrin_benchmark(EdgeDispatch LIBS TavrinEndpoint TavrinEndpointSchemas)
tavrin_benchmark(SslStreamChannel LIBS TavrinNet OpenSSL::SSL)
# Round trips through the local edge service of tools/edge, run by its test helper.
tavrin_benchmark(EdgeRoundTrip LIBS TavrinEndpoint TavrinEndpointSchemas)
target_include_directories(EdgeRoundTripBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(EdgeRoundTripBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
# The endpoint's resident size under an edge that floods it behind a stuck write.
tavrin_benchmark(EdgeFloodMemory LIBS TavrinEndpoint TavrinEndpointSchemas)
target_include_directories(EdgeFloodMemoryBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(EdgeFloodMemoryBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
tavrin_benchmark(Driftwell LIBS TavrinDriftwell PkgConfig::SQLCIPHER)
tavrin_benchmark(MultipleConnectionChannel LIBS TavrinPeerToPeer)
# The channel's heap under a hostile peer, counted by its own operator new.
tavrin_benchmark(MultipleConnectionChannelMemory LIBS TavrinPeerToPeer)
target_include_directories(MultipleConnectionChannelMemoryBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# The loopback link's frame reader against bare exact reads on the same channel.
tavrin_benchmark(MessageChannelReader LIBS TavrinRemoteControl)
tavrin_benchmark(StunUdpRouter LIBS TavrinStun)
tavrin_benchmark(StunTransportManager LIBS TavrinStun)
# Peer-to-peer signalling against plain requests through the same local edge.
tavrin_benchmark(PeerToPeerSignaling LIBS TavrinPeerToPeer TavrinEndpoint)
target_include_directories(PeerToPeerSignalingBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(PeerToPeerSignalingBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
# Raw stream channel session set-ups over the local edge's relay, against their bare steps.
tavrin_benchmark(PeerToPeerSessionSetup LIBS TavrinPeerToPeer TavrinEndpoint)
target_include_directories(PeerToPeerSessionSetupBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(PeerToPeerSessionSetupBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
# Launching the remote-control host stand-in (built with the tests) to its "started"
# report, against a bare posix_spawn of the same stand-in.
if(TARGET TavrinRemoteControlHost)
  tavrin_benchmark(HostLaunch LIBS TavrinRemoteControl)
  target_compile_definitions(HostLaunchBench PRIVATE REMOTE_CONTROL_HOST="$<TARGET_FILE:TavrinRemoteControlHost>")
  add_dependencies(HostLaunchBench TavrinRemoteControlHost)
endif()
# The TCP router and STUN stream channel over the tests' framing transport, against a
# bare TcpStreamChannel on the same kind of loopback connection.
tavrin_benchmark(StunTcpRouter LIBS TavrinStun)
target_include_directories(StunTcpRouterBench PRIVATE "${PROJECT_SOURCE_DIR}/tests/Net/Stun")
# The reliable datagram stream on loopback against raw UDP over the same sockets.
tavrin_benchmark(ErsatzTcpStream LIBS TavrinReliableDatagram)
target_include_directories(ErsatzTcpStreamBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# The reliable stream through the link emulator between namespaces of its own, against
# iperf3's TCP through the same emulator; its heap in bulk against a raw UDP loop.
if(TARGET TavrinNetemu)
  tavrin_benchmark(ErsatzTcpLink LIBS TavrinReliableDatagram)
  target_include_directories(ErsatzTcpLinkBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(ErsatzTcpLinkBench PRIVATE TAVRIN_NETEMU="$<TARGET_FILE:TavrinNetemu>")
  add_dependencies(ErsatzTcpLinkBench TavrinNetemu)
endif()
# The heap of 20 TCP relay sessions at full rate through the local edge's relay.
tavrin_benchmark(TcpRelayMemory LIBS TavrinPeerToPeer TavrinEndpoint OpenSSL::Crypto)
target_include_directories(TcpRelayMemoryBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(TcpRelayMemoryBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
# socat through two TCP relay sessions against bare WebSocket channels through the
# same local edge relay.
tavrin_benchmark(TcpRelayThroughput LIBS TavrinPeerToPeer TavrinEndpoint)
target_include_directories(TcpRelayThroughputBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(TcpRelayThroughputBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
# The peer wire's serving handler and requester over loopback TCP against a bare asio
# loop of the same frames; events routed by the tests' router.
tavrin_benchmark(DriftwellWire LIBS TavrinDriftwell)
tavrin_benchmark(DriftwellStartupCheck LIBS TavrinDriftwell)
tavrin_benchmark(DriftwellHttpOnly LIBS TavrinDriftwell)
target_include_directories(DriftwellWireBench PRIVATE "${PROJECT_SOURCE_DIR}/tests/Net/Driftwell")
# A remote-control offer to its host's launch with every REST reply held 50 ms by the
# local edge's stand-in, against the same two REST calls made one after the other.
tavrin_benchmark(RemoteControlOffer LIBS TavrinRemoteControl)
target_include_directories(RemoteControlOfferBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(RemoteControlOfferBench PRIVATE
  EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
# MB/s through the TURN client's stream channel over an RFC 6062 data connection via
# coturn to a socat echo, against the bare connection.
tavrin_benchmark(TurnTcpRelay LIBS TavrinTurn)
target_include_directories(TurnTcpRelayBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# Messages/s of 1200-byte ChannelData echoed through coturn by turnutils_peer, against
# turnutils_uclient with as many sessions.
tavrin_benchmark(TurnChannelData LIBS TavrinTurn)
target_include_directories(TurnChannelDataBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# Connectivity-check requests through the ICE STUN layers, against the digests alone.
tavrin_benchmark(IceBindingRequest LIBS TavrinIce OpenSSL::Crypto ZLIB::ZLIB)
target_include_directories(IceBindingRequestBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# ICE-TCP framing against bare stream channels over loopback TCP.
tavrin_benchmark(IceTcpTransport LIBS TavrinIce)
target_include_directories(IceTcpTransportBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# Datagrams through the connected component against the STUN agent's own operations.
tavrin_benchmark(IceConnectedComponent LIBS TavrinIce)
target_include_directories(IceConnectedComponentBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# Time to connected of two of our agents between two namespaces through the link
# emulator, against a libnice pair (regular nomination) through the same; the heap
# and sockets an agent keeps after its release. Its peers are built with the tests.
if(TARGET TavrinNetemu AND TARGET NiceIcePeer AND TARGET IceAgentPeer)
  tavrin_benchmark(IceConnect LIBS TavrinIce)
  target_include_directories(IceConnectBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(IceConnectBench PRIVATE TAVRIN_NETEMU="$<TARGET_FILE:TavrinNetemu>"
    NICE_ICE_PEER="$<TARGET_FILE:NiceIcePeer>" ICE_AGENT_PEER="$<TARGET_FILE:IceAgentPeer>"
    AIOICE_ICE_PEER="${PROJECT_SOURCE_DIR}/tests/Support/IcePeers/aioice_ice_peer.py")
  add_dependencies(IceConnectBench TavrinNetemu NiceIcePeer IceAgentPeer)
endif()
# A 1 GiB file from four DriftwellPeer seeders over the local edge's relay and a
# throttled nginx, against aria2c -x8 -s8 from that nginx (the peer program is one of
# the tests' own).
if(TARGET DriftwellPeer)
  tavrin_benchmark(DriftwellSwarm LIBS TavrinUtility)
  target_include_directories(DriftwellSwarmBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(DriftwellSwarmBench PRIVATE
    DRIFTWELL_PEER_PROGRAM="$<TARGET_FILE:DriftwellPeer>"
    MAKE_METADATA_SCRIPT="${PROJECT_SOURCE_DIR}/tools/download/make_metadata.py"
    TRACKER_SCRIPT="${PROJECT_SOURCE_DIR}/tools/download/tracker.py"
    EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
  add_dependencies(DriftwellSwarmBench DriftwellPeer)
endif()
# Bulk through the stream components of two of our agents over ICE-TCP between two
# namespaces on one veth (UDP dropped), at 1 Gbit/s by tbf and unlimited, against
# iperf3 over the same veth.
tavrin_benchmark(IceTcpBulk LIBS TavrinIce)
target_include_directories(IceTcpBulkBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# Session bulk over ICE/UDP through the link emulator at 50 ms RTT against the reliable
# stream alone over UDP on the same link; the sockets and heap of 20 sessions set up at
# once. The answering ends are the tests' TcpRelayPeer programs.
if(TARGET TavrinNetemu AND TARGET TcpRelayPeer)
  tavrin_benchmark(PeerToPeerIce LIBS TavrinPeerToPeer TavrinEndpoint TavrinReliableDatagram OpenSSL::Crypto)
  target_include_directories(PeerToPeerIceBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(PeerToPeerIceBench PRIVATE TAVRIN_NETEMU="$<TARGET_FILE:TavrinNetemu>"
    TCP_RELAY_PEER="$<TARGET_FILE:TcpRelayPeer>"
    EDGE_SERVICE_SCRIPT="${PROJECT_SOURCE_DIR}/tools/edge/edge_service.py" EDGE_SCHEMA_PROTO="${TAVRIN_ENDPOINT_SCHEMA}")
  add_dependencies(PeerToPeerIceBench TavrinNetemu TcpRelayPeer)
endif()
# Datagrams/s through a relayed UDP connected component (ChannelData through coturn to a
# second agent) against the bare TURN client's ChannelData path through the same coturn;
# time to connected over relays.
# Against a libnice pair forced to relay through the same coturn, when the tests' libnice
# peer is built.
tavrin_benchmark(IceRelay LIBS TavrinIce TavrinTurn)
target_include_directories(IceRelayBench PRIVATE "${PROJECT_SOURCE_DIR}/tests")
if(TARGET NiceIcePeer)
  target_compile_definitions(IceRelayBench PRIVATE NICE_ICE_PEER="$<TARGET_FILE:NiceIcePeer>")
  add_dependencies(IceRelayBench NiceIcePeer)
endif()
