// Our segments on the wire against a codec written apart from ours from the
// format's description (segment_codec.py): the bytes the core sends must be the
// ones that codec encodes from the fields the test expects, and segments it
// encodes must reach our user as the stream they carry.
#include "Net/MultipleConnectionChannel/MultipleConnectionChannelCore.h"

#include "Net/MultipleConnectionChannel/CoreHarness.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

std::string Codec(const std::string& mode, const std::string& input)
{
    return RunProgram(PythonWithModules() + " '" + SEGMENT_CODEC_SCRIPT + "' " + mode, input);
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes)
    {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// One side with connections 0 and 2 that has received 10 bytes of the peer's
// (timestamp 7), writes 40,000 bytes 41 ms after it was made and shuts down.
TEST(MultipleConnectionChannelWire, OurSegmentsAreTheFormatsBytesForTheirFields)
{
    CoreSide side;
    side.keepReading = true;
    side.Add(0);
    side.Add(2);
    const std::string fromPeer = Pattern(10, 4);
    side.Feed(0, Codec("encode", "5000 1000 7 0 0 5 " + Hex(fromPeer) + "\n"));
    ASSERT_EQ(side.received, fromPeer);
    ASSERT_TRUE(side.dropped.empty());
    side.TakeSegments(); // none yet: 10 bytes wait for the acknowledgement delay

    side.now += boost::chrono::milliseconds(41);
    const std::string data = Pattern(40000, 8);
    side.Write(data);
    side.Shutdown();
    std::string wire;
    for (int i = 0; i < 3 && !side.segments.empty(); ++i)
    {
        for (const Segment& segment : side.TakeSegments())
        {
            ASSERT_EQ(segment.number, 0);
            wire += segment.Bytes();
        }
        side.CompleteWrites();
    }

    const std::string last = data.substr(32738) + std::string(1, '\0');
    const std::string expected = Codec("encode", "1000 5010 42 7 0 5 " + Hex(data.substr(0, 32738)) + "\n" +
                                                     "33738 5010 42 7 1 5 " + Hex(last) + "\n");
    EXPECT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected) << "not byte for byte the format's encoding";

    std::istringstream lines(Codec("decode", wire));
    std::vector<std::string> headers;
    for (std::string line; std::getline(lines, line);)
        headers.push_back(line.substr(0, line.find(" P=")));
    EXPECT_EQ(headers, (std::vector<std::string>{"S=1000 A=5010 L=32738 F= C=0,2 T=42 E=7",
                                                  "S=33738 A=5010 L=7263 F=FIN C=0,2 T=42 E=7"}));
    // The log keys of ours read the same.
    ASSERT_EQ(side.allSegments.size(), 2u);
    EXPECT_EQ(side.allSegments[0].header.Describe(), headers[0]);
    EXPECT_EQ(side.allSegments[1].header.Describe(), headers[1]);
}

TEST(MultipleConnectionChannelWire, SegmentsOfTheFormatReachTheUserInOrderThenEndOfStream)
{
    const std::string data = Pattern(70000, 2);
    const std::string stream = data + std::string(1, '\0');
    // In pieces, out of order and with a repeat, over connections 0 and 1.
    const std::string lines = "5000 1000 1 0 0 3 " + Hex(stream.substr(0, 32738)) + "\n" +
                              "42738 1000 3 0 1 3 " + Hex(stream.substr(32738 + 5000)) + "\n" +
                              "37738 1000 4 0 0 3 " + Hex(stream.substr(32738, 5000)) + "\n" +
                              "42738 1000 5 0 1 3 " + Hex(stream.substr(32738 + 5000)) + "\n";
    const std::string wire = Codec("encode", lines);
    CoreSide side;
    side.keepReading = true;
    side.Add(0);
    side.Add(1);
    side.Feed(0, wire);
    EXPECT_TRUE(side.dropped.empty());
    EXPECT_EQ(side.received.size(), data.size());
    EXPECT_TRUE(side.received == data);
    ASSERT_FALSE(side.reads.empty());
    EXPECT_EQ(side.reads.back().error, boost::asio::error::eof);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
