# tavrin_fuzz_target(<Name> LIBS <libraries>) for each <Name>Fuzz.cpp in this folder.
tavrin_fuzz_target(Base64Decode LIBS TavrinUtility)
tavrin_fuzz_target(Utf8ToWide LIBS TavrinUtility)
tavrin_fuzz_target(WideToMultiByte LIBS TavrinUtility)
tavrin_fuzz_target(JsonConfiguration LIBS TavrinUtility)
tavrin_fuzz_target(AgentIni LIBS TavrinCorvath)
tavrin_fuzz_target(CommandLine LIBS TavrinCorvath)
tavrin_fuzz_target(JsonText LIBS TavrinUtility)
tavrin_fuzz_target(JsonDuration LIBS TavrinUtility)
tavrin_fuzz_target(StunAttribute LIBS TavrinStun)
tavrin_fuzz_target(StunMessage LIBS TavrinStun)
tavrin_fuzz_target(TurnAttribute LIBS TavrinTurn)
tavrin_fuzz_target(IPAddressText LIBS TavrinNet)
tavrin_fuzz_target(SocketLookupReply LIBS TavrinNet)
tavrin_fuzz_target(HttpResponseHeader LIBS TavrinNet)
tavrin_fuzz_target(WebSocketFrameReader LIBS TavrinNet)
tavrin_fuzz_target(EdgeFrame LIBS TavrinEndpoint)
tavrin_fuzz_target(PeerToPeerRecord LIBS TavrinPeerToPeer)
tavrin_fuzz_target(WebSocketUpgradeReply LIBS TavrinNet)
tavrin_fuzz_target(ErsatzTcpPacket LIBS TavrinReliableDatagram)
tavrin_fuzz_target(DownloadFileMetadata LIBS TavrinDriftwell)
tavrin_fuzz_target(MultipleConnectionChannelCore LIBS TavrinPeerToPeer)
# Remote control: the loopback link's frames (read through the tests' scripted
# channel), the two schemas' parsers and the REST replies.
tavrin_fuzz_target(MessageChannelReader LIBS TavrinRemoteControl)
target_include_directories(fuzz_MessageChannelReader PRIVATE "${PROJECT_SOURCE_DIR}/tests")
tavrin_fuzz_target(RemoteControlSchema LIBS TavrinRemoteControl)
tavrin_fuzz_target(RestReplyJson LIBS TavrinRemoteControl)
tavrin_fuzz_target(EdgeInstanceHeader LIBS TavrinEndpoint)
tavrin_fuzz_target(IncomingMessageProcessor LIBS TavrinEndpoint)
tavrin_fuzz_target(HttpUri LIBS TavrinNet)
tavrin_fuzz_target(ProxyEnvironment LIBS TavrinNet)
# STUN over a stream: the raw TCP/TLS transport's framing, alone and under its router,
# fed by the tests' scripted stream channel.
tavrin_fuzz_target(StunTcpFraming LIBS TavrinStun)
target_include_directories(fuzz_StunTcpFraming PRIVATE "${PROJECT_SOURCE_DIR}/tests/Net/Stun")
# The download peer wire: frames through a peer's receiver into its protocol, fed by
# the tests' stepped stream channel.
tavrin_fuzz_target(DriftwellFrame LIBS TavrinDriftwell)
tavrin_fuzz_target(DriftwellTrackerResponse LIBS TavrinDriftwell)
target_include_directories(fuzz_DriftwellFrame PRIVATE "${PROJECT_SOURCE_DIR}/tests/Net/Driftwell")
# A UDP allocation's ChannelData read loop, fed through the tests' TURN stack.
tavrin_fuzz_target(TurnChannelData LIBS TavrinTurn)
target_include_directories(fuzz_TurnChannelData PRIVATE "${PROJECT_SOURCE_DIR}/tests")
# STUN and ChannelData on a stream to a TURN server: the TURN-over-TCP transport's
# framing, alone and under the TCP router, fed by the tests' scripted stream channel.
tavrin_fuzz_target(TurnTcpFraming LIBS TavrinTurn)
target_include_directories(fuzz_TurnTcpFraming PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/tests/Net/Stun")
# ICE over TCP: the RFC 4571 framing of the ICE-TCP transport, fed by the tests'
# scripted stream channel, and the chunking of application data.
tavrin_fuzz_target(IceTcpFraming LIBS TavrinIce)
target_include_directories(fuzz_IceTcpFraming PRIVATE "${PROJECT_SOURCE_DIR}/tests")
