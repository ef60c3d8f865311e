# tavrin_fuzz_target(<Name> LIBS <libraries>) for each <Name>Fuzz.cpp in this folder.
