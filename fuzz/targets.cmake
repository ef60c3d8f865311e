# tavrin_fuzz_target(<Name> LIBS <libraries>) for each <Name>Fuzz.cpp in this folder.
tavrin_fuzz_target(Base64Decode LIBS TavrinUtility)
tavrin_fuzz_target(Utf8ToWide LIBS TavrinUtility)
tavrin_fuzz_target(WideToMultiByte LIBS TavrinUtility)
tavrin_fuzz_target(JsonConfiguration LIBS TavrinUtility)
tavrin_fuzz_target(AgentIni LIBS TavrinCorvath)
tavrin_fuzz_target(CommandLine LIBS TavrinCorvath)
tavrin_fuzz_target(JsonText LIBS TavrinUtility)
tavrin_fuzz_target(JsonDuration LIBS TavrinUtility)
