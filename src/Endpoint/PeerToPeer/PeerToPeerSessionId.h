#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {
class IRandomByteGenerator;
}
namespace Endpoint {
namespace PeerToPeer {

// The 16 bytes that name a peer-to-peer session, chosen by the initiator's creator.
// Every signalling request carries it, and the session registry routes by it, so a
// new id comes from the cryptographic generator. Ordered byte by byte as unsigned
// values, the first differing byte deciding: the order of every map of sessions.
class PeerToPeerSessionId
{
public:
    static constexpr std::size_t GetSize() { return 16; }

    // All bytes 0.
    PeerToPeerSessionId();

    // The first GetSize() bytes at data; the caller has checked that there are that many.
    static PeerToPeerSessionId FromBytes(const void* data);
    // The first GetSize() bytes of the string; the caller has checked its length.
    static PeerToPeerSessionId FromBytes(const std::string& bytes);

    // Fills the 16 bytes from the generator.
    static PeerToPeerSessionId Generate(Utility::IRandomByteGenerator& generator);
    // A new id from the cryptographic generator.
    static PeerToPeerSessionId Generate();

    const std::uint8_t* GetData() const { return m_bytes.data(); }
    // The 16 bytes as a byte string.
    std::string ToBytes() const;
    // 32 upper-case hexadecimal digits, for log lines.
    std::string ToString() const;

    bool operator<(const PeerToPeerSessionId& other) const { return m_bytes < other.m_bytes; }
    bool operator==(const PeerToPeerSessionId& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const PeerToPeerSessionId& other) const { return m_bytes != other.m_bytes; }

private:
    std::array<std::uint8_t, 16> m_bytes;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
