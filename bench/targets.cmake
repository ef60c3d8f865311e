# tavrin_benchmark(<Name> LIBS <libraries>) for each <Name>Bench.cpp in this folder.
tavrin_benchmark(HierarchicalMutex LIBS TavrinUtility)
tavrin_benchmark(Logging LIBS TavrinUtility)
tavrin_benchmark(ActorQueue LIBS TavrinIO)
tavrin_benchmark(Digest LIBS TavrinUtility OpenSSL::Crypto)
tavrin_benchmark(ManagedStreamChannelRelay LIBS TavrinNet)
tavrin_benchmark(Database LIBS TavrinDatabase PkgConfig::SQLCIPHER)
tavrin_benchmark(HttpClient LIBS TavrinNet)
tavrin_benchmark(WebSocketChannel LIBS TavrinNet)
