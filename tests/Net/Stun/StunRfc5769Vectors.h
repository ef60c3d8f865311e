#pragma once

// The sample messages of RFC 5769, as the RFC prints them.

namespace Tavrin {
namespace Testing {

const char* const Rfc5769ShortTermPassword = "VOkJxbRl1RmTxUk/WvJxBt";

// 2.1: Binding request from "STUN test client", USERNAME padded with blanks.
const char* const Rfc5769Request = "0001 0058 2112a442 b7e7a701 bc34d686 fa87dfae"
                                   "8022 0010 5354554e 20746573 7420636c 69656e74"
                                   "0024 0004 6e0001ff"
                                   "8029 0008 932ff9b1 51263b36"
                                   "0006 0009 6576746a 3a683676 59202020"
                                   "0008 0014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
                                   "8028 0004 e57a3bcf";

// 2.2: IPv4 response, 192.0.2.1 port 32853.
const char* const Rfc5769Ipv4Response = "0101 003c 2112a442 b7e7a701 bc34d686 fa87dfae"
                                        "8022 000b 74657374 20766563 746f7220"
                                        "0020 0008 0001a147 e112a643"
                                        "0008 0014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
                                        "8028 0004 c07d4c96";

// 2.3: IPv6 response, 2001:db8:1234:5678:11:2233:4455:6677 port 32853.
const char* const Rfc5769Ipv6Response = "0101 0048 2112a442 b7e7a701 bc34d686 fa87dfae"
                                        "8022 000b 74657374 20766563 746f7220"
                                        "0020 0014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
                                        "0008 0014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
                                        "8028 0004 c8fb0b4c";

// 2.4: request with long-term credentials: user name U+30DE U+30C8 U+30EA U+30C3
// U+30AF U+30B9, realm "example.org", password "TheMatrIX" (the SASLprep form of
// "The<U+00AD>M<U+00AA>trIX"); no FINGERPRINT.
const char* const Rfc5769LongTermUserName = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
const char* const Rfc5769LongTermNonce = "f//499k954d6OL34oL9FSTvy64sA";
const char* const Rfc5769LongTermRequest = "0001 0060 2112a442 78ad3433 c6ad72c0 29da412e"
                                           "0006 0012 e3839ee3 8388e383 aae38383 e382afe3 82b90000"
                                           "0015 001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946 53547679 36347341"
                                           "0014 000b 6578616d 706c652e 6f726700"
                                           "0008 0014 f6702465 6dd64a3e 02b8e071 2e85c9a2 8ca89666";

} // namespace Testing
} // namespace Tavrin
