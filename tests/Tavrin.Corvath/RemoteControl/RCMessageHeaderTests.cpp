/*
 * The eight-byte wire form of RCMessageHeader and the texts of its type values are pinned down
 * here. Headers are serialized, compared as hex and decoded again; the type sits in the fourth
 * byte and the length in the last four, highest byte first. The other tests cover what decoding
 * ignores, what serializing refuses, and the name or number text for type values 0 to 255.
 */
#include "Tavrin.Corvath/RemoteControl/RCMessageHeader.h"

#include "Utility/Buffers/Serialization.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/HexEncoding.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::RemoteControl::RCMessageHeader;

namespace {

TEST(RCMessageHeader, SerializesThreeZeroBytesTheTypeAndTheBigEndianLength)
{
    // The length 0x01020304 has four different bytes, so a wrong byte order shows. The last row
    // holds the largest value of both fields.
    const struct
    {
        RCMessageHeader::RCMessageType type;
        std::size_t length;
        const char* hex;
    } cases[] = {
        {RCMessageHeader::SessionRequestMessage, 2, "0000001F00000002"},
        {RCMessageHeader::UserInterfaceSessionStatus, 0x01020304, "0000006401020304"},
        {static_cast<RCMessageHeader::RCMessageType>(255), 0xFFFFFFFFu, "000000FFFFFFFFFF"},
    };
    for (const auto& c : cases)
    {
        const RCMessageHeader header(c.type, c.length);
        EXPECT_EQ(header.GetSerializedSize(), RCMessageHeader::HeaderSize);
        const Tavrin::Utility::SimpleBuffer bytes = Tavrin::Utility::SerializeToBuffer(header);
        EXPECT_EQ(Tavrin::Utility::ToHexString(bytes), c.hex);
        // And reads back the same, from any offset.
        std::string shifted = "xyz" + std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
        // The offset of 3 skips "xyz". A decoder that began at 0 would take those letters and the
        // first zero byte as the type word and report type 0.
        const RCMessageHeader decoded(Tavrin::Utility::ConstBufferDescriptor(shifted.data(), shifted.size()), 3);
        EXPECT_EQ(decoded.GetType(), c.type);
        EXPECT_EQ(decoded.GetLength(), c.length);
    }
}

// The word 0x0000011F is 287, yet the type is its low byte, 0x1F = 31. A decoder that kept the
// whole word would match no named type.
TEST(RCMessageHeader, DecodingIgnoresTheUpperBytesOfTheTypeWord)
{
    const unsigned char bytes[] = {0x00, 0x00, 0x01, 0x1F, 0x00, 0x00, 0x00, 0x02};
    const RCMessageHeader header(Tavrin::Utility::ConstBufferDescriptor(bytes, sizeof bytes), 0);
    EXPECT_EQ(header.GetType(), RCMessageHeader::SessionRequestMessage);
    EXPECT_EQ(header.GetLength(), 2u);
}

TEST(RCMessageHeader, LengthBeyondThirtyTwoBitsIsNotWritten)
{
    // With a 32-bit size_t the shift below would be as wide as the type, which is undefined.
    if (sizeof(std::size_t) <= 4)
        GTEST_SKIP() << "std::size_t holds no larger length";
    // The smallest length that does not fit. Its low 32 bits are zero, so cutting it down would
    // announce an empty payload. Constructing the header works; serializing it throws.
    const RCMessageHeader header(RCMessageHeader::VideoPacket, std::size_t(1) << 32);
    EXPECT_THROW(Tavrin::Utility::SerializeToBuffer(header), Tavrin::Utility::SerializationException);
}

TEST(RCMessageHeader, EveryTypeHasAName)
{
    // Rows must stay in rising order of value, because the loop below walks upwards through the
    // gaps between them.
    const struct
    {
        int value;
        const char* name;
    } named[] = {
        {1, "VideoPacket"},           {2, "MouseEvent"},
        {3, "KeyEvent"},              {4, "CaptureFrame"},
        {5, "SharedMemoryCreated"},   {6, "SharedMemoryReleased"},
        {7, "CaptureCompleted"},      {8, "SASEvent"},
        {9, "DesktopAgentShutdown"},  {10, "CreateSharedMemory"},
        {11, "FrameReleased"},        {12, "FrameAcknowledgement"},
        {13, "ResetKeys"},            {14, "ClipboardEvent"},
        {15, "HostDesktopConfiguration"}, {16, "UpdateMonitorId"},
        {17, "CursorImage"},          {18, "PingMessage"},
        {19, "HostTerminalSessionList"}, {20, "UpdateTerminalSessionId"},
        {30, "SessionNotSupported"},  {31, "SessionRequestMessage"},
        {32, "TerminalSessionConnected"}, {33, "TerminalSessionDisconnected"},
        {34, "PrivateSessionDisconnected"}, {35, "ClientDisconnected"},
        {36, "ClientDisconnectAcknowledged"}, {100, "UserInterfaceSessionStatus"},
    };
    // The lowest value not yet checked. After the row for 20 it is 21, so 21 to 29 must read
    // "Unknown(21)" to "Unknown(29)" before 30 is compared with its name.
    int next = 0;
    for (const auto& entry : named)
    {
        // The values between two names have none.
        for (; next < entry.value; ++next)
            EXPECT_EQ(RCMessageHeader::ToString(static_cast<RCMessageHeader::RCMessageType>(next)),
                      "Unknown(" + std::to_string(next) + ")");
        EXPECT_EQ(RCMessageHeader::ToString(static_cast<RCMessageHeader::RCMessageType>(entry.value)), entry.name);
        next = entry.value + 1;
    }
    // Covers the values above the last name, 101 to 255, up to the most that the type's one byte
    // can carry.
    for (; next < 256; ++next)
        EXPECT_EQ(RCMessageHeader::ToString(static_cast<RCMessageHeader::RCMessageType>(next)),
                  "Unknown(" + std::to_string(next) + ")");
}

} // namespace
