/*
 * Checks the XOR of two byte ranges into a third, where each range has its own buffer and offset
 * and all share one count. The tests cover the arithmetic, output over an input, an empty count,
 * and ranges that do not fit, which must be refused before the output is touched.
 */
#include "Utility/Buffers/XorBuffers.h"

#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;
using Tavrin::Utility::RuntimeException;
using Tavrin::Utility::XorBuffers;

TEST(XorBuffers, XorsTheRangesAtTheirOffsets)
{
    const std::string a = "\x01\x02\x03\x04\x05";
    const std::string b = "\xF0\xF0\xF0\xF0";
    std::string out(6, '\0');
    // Reads 02 03 04 05 from offset 1 of the first input and F0 four times from the second. The
    // results F2 F3 F4 F5 go to positions 2 to 5, leaving the first two bytes zero.
    XorBuffers(ConstBufferDescriptor(a.data(), a.size()), 1, ConstBufferDescriptor(b.data(), b.size()), 0,
               MutableBufferDescriptor(&out[0], out.size()), 2, 4);
    EXPECT_EQ(out, std::string("\0\0\xF2\xF3\xF4\xF5", 6));
}

TEST(XorBuffers, OutputMayBeTheVeryRangeOfAnInput)
{
    // As STUN decodes an XOR-mapped address in place.
    std::string address = "\x21\x12\xA4\x42";
    const std::string cookie = "\x21\x12\xA4\x42";
    XorBuffers(ConstBufferDescriptor(address.data(), address.size()), 0, ConstBufferDescriptor(cookie.data(), 4), 0,
               MutableBufferDescriptor(&address[0], address.size()), 0, 4);
    // Both inputs hold the same bytes, so each XOR gives zero.
    EXPECT_EQ(address, std::string(4, '\0'));
}

TEST(XorBuffers, CountZeroChangesNothing)
{
    std::string out = "keep";
    // With count zero, descriptors without data are accepted, and so is output offset 4, which is
    // just the end of "keep".
    XorBuffers(ConstBufferDescriptor(), 0, ConstBufferDescriptor(), 0, MutableBufferDescriptor(&out[0], out.size()), 4,
               0);
    EXPECT_EQ(out, "keep");
}

TEST(XorBuffers, ARangeOutsideItsBufferThrowsBeforeWriting)
{
    const std::string a(8, '\x0F');
    std::string out(8, '\0');
    const ConstBufferDescriptor in(a.data(), a.size());
    const MutableBufferDescriptor to(&out[0], out.size());
    // The first three rows overrun one buffer each by one byte. Offset 9 is past the end even
    // though nothing would be copied. In the last row offset plus count wraps around to 1, so a
    // check that simply added them would let it through.
    const struct
    {
        std::size_t aOffset, bOffset, outOffset, count;
    } outside[] = {{1, 0, 0, 8}, {0, 1, 0, 8}, {0, 0, 1, 8}, {9, 0, 0, 0}, {0, 0, 0, 9}, {SIZE_MAX, 0, 0, 2}};
    for (const auto& r : outside)
    {
        EXPECT_THROW(XorBuffers(in, r.aOffset, in, r.bOffset, to, r.outOffset, r.count), RuntimeException);
        EXPECT_EQ(out, std::string(8, '\0'));
    }
}
