// The session request record: its bytes byte for byte, and which received bytes it
// takes.
#include "Endpoint/Driftwell/DriftwellSessionRequest.h"

#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace Driftwell {
namespace {

// The string is sized from GetSerializedSize and then filled from offset 0 to its end, so a record
// that wrote fewer bytes than it announced would leave zero bytes at the tail and fail the exact
// comparisons below.
std::string Written(const Utility::ISerializable& record)
{
    std::string bytes(record.GetSerializedSize(), '\0');
    record.Serialize(Utility::MutableBufferDescriptor(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size()), 0,
                     bytes.size());
    return bytes;
}

Utility::ConstBufferDescriptor View(const std::string& bytes)
{
    // The descriptor is made from the string's own pointer and length, so the string has to
    // outlive the read.
    return Utility::ConstBufferDescriptor(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// A length-delimited field: its tag byte, a one-byte length and the bytes.
std::string Field(char tag, const std::string& bytes)
{
    // One length byte is a whole varint only up to 127, so longer contents need their length
    // written by hand. Field(0x12, "p") gives the three bytes 12 01 70.
    return std::string(1, tag) + static_cast<char>(bytes.size()) + bytes;
}

TEST(DriftwellSessionRequest, AnElevenByteUriAndASevenBytePeerAreTwentyTwoBytes)
{
    const DriftwellSessionRequest record(*Net::HttpUri::Parse("http://a/bc"), "peer-01");
    const std::string bytes = Written(record);
    EXPECT_EQ(bytes.size(), 22u);
    // Each tag is the field number times eight plus 2 for length-delimited: 0x0A is field 1 and
    // 0x12 is field 2. With two bytes of tag and length each, the sizes add up to 2 + 11 + 2 + 7 =
    // 22.
    EXPECT_EQ(bytes, std::string("\x0A\x0B") + "http://a/bc" + "\x12\x07" + "peer-01");
    const DriftwellSessionRequest read(View(bytes));
    EXPECT_EQ(read.GetFileUri().ToString(), "http://a/bc");
    EXPECT_EQ(read.GetPeer(), "peer-01");
}

TEST(DriftwellSessionRequest, ReceivedBytesNeedAUriThatParsesAndAPeer)
{
    // In "cut short" the URI field takes 13 of the 16 bytes, so the peer announces four bytes and
    // one is left. In "too large" the last field is well formed, its length bytes 80 80 01 meaning
    // 16384, so the record is refused for its size and not for its shape.
    const struct
    {
        const char* name;
        std::string bytes;
        // An accepted case must carry the peer "p", because the loop below checks for exactly that
        // peer.
        bool accepted;
    } cases[] = {
        {"both", Field(0x0A, "http://a/bc") + Field(0x12, "p"), true},
        {"peer first", Field(0x12, "p") + Field(0x0A, "http://a/bc"), true},
        {"https", Field(0x0A, "HTTPS://host/x") + Field(0x12, "p"), true},
        {"a port", Field(0x0A, "https://host:8443/x?y#z") + Field(0x12, "p"), true},
        {"unknown fields", Field(0x1A, "zz") + Field(0x0A, "http://a/bc") + std::string("\x20\x05", 2) +
                               Field(0x12, "p"), true},
        {"only the peer", Field(0x12, "p"), false},
        // The URI parser takes http and https alone.
        {"another scheme", Field(0x0A, "ftp://host/x") + Field(0x12, "p"), false},
        {"no scheme separator", Field(0x0A, "http:/a/bc") + Field(0x12, "p"), false},
        {"no host", Field(0x0A, "http:///bc") + Field(0x12, "p"), false},
        {"a port that is no number", Field(0x0A, "http://a:x9/bc") + Field(0x12, "p"), false},
        {"no peer", Field(0x0A, "http://a/bc"), false},
        {"an empty peer", Field(0x0A, "http://a/bc") + Field(0x12, ""), false},
        {"cut short", (Field(0x0A, "http://a/bc") + Field(0x12, "peer")).substr(0, 16), false},
        {"a length past the end", std::string("\x0A\x7F", 2) + "http://a/bc", false},
        {"nothing", "", false},
        {"too large", Field(0x0A, "http://a/bc") + Field(0x12, "p") + "\x1A\x80\x80\x01" + std::string(16384, 'x'),
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.accepted)
        {
            const DriftwellSessionRequest record(View(c.bytes));
            EXPECT_EQ(record.GetPeer(), "p");
            // What was read goes out again as it came, without the unknown fields, field 1 first.
            const std::string written = Written(record);
            ASSERT_EQ(written[0], 0x0A);
            EXPECT_EQ(written.substr(written.size() - 3), Field(0x12, "p"));
            EXPECT_EQ(written.size(), 2 + static_cast<std::size_t>(written[1]) + 3);
            // The URI field has to occur unchanged in the input, which also shows that the
            // capitals of "HTTPS" are kept.
            EXPECT_NE(c.bytes.find(written.substr(0, written.size() - 3)), std::string::npos);
        }
        else
            EXPECT_THROW(DriftwellSessionRequest{View(c.bytes)}, Utility::SerializationException);
    }
}

TEST(DriftwellSessionRequest, ABufferOneByteShortIsRefused)
{
    const DriftwellSessionRequest record(*Net::HttpUri::Parse("http://a/bc"), "peer-01");
    // The record needs 22 bytes and gets 21, as both buffer size and count.
    std::string bytes(record.GetSerializedSize() - 1, '\0');
    EXPECT_THROW(record.Serialize(Utility::MutableBufferDescriptor(reinterpret_cast<unsigned char*>(&bytes[0]),
                                                                    bytes.size()),
                                  0, bytes.size()),
                 Utility::SerializationException);
}

// Built from an empty peer id, the record still writes both fields; a reader refuses it.
TEST(DriftwellSessionRequest, AnEmptyPeerIsWrittenButNotRead)
{
    const DriftwellSessionRequest record(*Net::HttpUri::Parse("http://a/bc"), "");
    const std::string bytes = Written(record);
    // The empty peer still takes two bytes, 12 00, which differs from leaving the field out.
    EXPECT_EQ(bytes, Field(0x0A, "http://a/bc") + Field(0x12, ""));
    EXPECT_THROW(DriftwellSessionRequest{View(bytes)}, Utility::SerializationException);
}

} // namespace
} // namespace Driftwell
} // namespace Endpoint
} // namespace Tavrin
