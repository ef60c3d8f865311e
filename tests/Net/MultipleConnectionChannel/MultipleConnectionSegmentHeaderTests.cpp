/*
 * Checks the 30-byte segment header against bytes and text written out by hand. Sample fills a
 * header whose bytes nearly all differ, so a swapped or shifted field shows in the dump that Hex
 * makes of Encode's output. A second test takes the same header through Encode, Decode and
 * Describe, then describes one where nothing but the connections were set.
 */
#include "Net/MultipleConnectionChannel/MultipleConnectionSegmentHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using Tavrin::Net::MultipleConnectionSegmentHeader;

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < n; ++i)
    {
        // The bytes are unsigned, so both halves index 0 to 15: 0xe2 gives 14 and 2, written as
        // e2.
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

MultipleConnectionSegmentHeader Sample()
{
    MultipleConnectionSegmentHeader header;
    header.sequence = 0x0102030405060708ULL;
    header.acknowledgement = 0x1112131415161718ULL;
    header.length = 0x7FE2; // 32738
    header.timestamp = 0xA1A2A3A4;
    header.echo = 0xB1B2B3B4;
    header.flags = MultipleConnectionSegmentHeader::FinFlag;
    // One bit per connection number: 0x83 is 1000 0011, bits 0, 1 and 7, which Describe prints as
    // C=0,1,7.
    header.connections = 0x83;
    return header;
}

} // namespace

TEST(MultipleConnectionSegmentHeader, EncodesEveryFieldBigEndianAtItsOffset)
{
    std::uint8_t bytes[MultipleConnectionSegmentHeader::Size + 1] = {};
    bytes[30] = 0xEE; // the header writes 30 bytes, no more
    Sample().Encode(bytes);
    EXPECT_EQ(Hex(bytes, sizeof bytes), "0102030405060708"
                                        "1112131415161718"
                                        "00007fe2"
                                        "a1a2a3a4"
                                        "b1b2b3b4"
                                        "01"
                                        "83"
                                        "ee");
}

TEST(MultipleConnectionSegmentHeader, DecodesWhatItEncodedAndDescribesItWithTheLogKeys)
{
    std::uint8_t bytes[MultipleConnectionSegmentHeader::Size];
    Sample().Encode(bytes);
    const MultipleConnectionSegmentHeader header = MultipleConnectionSegmentHeader::Decode(bytes);
    EXPECT_EQ(header.sequence, Sample().sequence);
    EXPECT_EQ(header.acknowledgement, Sample().acknowledgement);
    EXPECT_EQ(header.length, Sample().length);
    EXPECT_EQ(header.timestamp, Sample().timestamp);
    EXPECT_EQ(header.echo, Sample().echo);
    EXPECT_TRUE(header.HasFin());
    EXPECT_EQ(header.connections, 0x83);
    EXPECT_EQ(header.Describe(), "S=72623859790382856 A=1230066625199609624 L=32738 F=FIN C=0,1,7 T=2711790500 "
                                 "E=2981278644");

    // Fields left alone must read as zero, and without FIN the F key stays with nothing after it.
    MultipleConnectionSegmentHeader plain;
    plain.connections = 0x04;
    EXPECT_EQ(plain.Describe(), "S=0 A=0 L=0 F= C=2 T=0 E=0");
}
