#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {
class IRandomByteGenerator;
}
namespace Endpoint {

// The 16 bytes that identify an edge message; answers are matched to their requests
// by it, so new ids come from the cryptographic generator. Ordered byte by byte as
// unsigned values, the first differing byte deciding.
class EndpointMessageId
{
public:
    static constexpr std::size_t Size() { return 16; }

    // All bytes 0.
    EndpointMessageId();
    // Copies count bytes from buffer.data + offset; throws SerializationException
    // unless count is Size() and the bytes lie inside the buffer.
    EndpointMessageId(const Utility::ConstBufferDescriptor& buffer, std::size_t offset, std::size_t count);

    // Fills the 16 bytes from the generator.
    static EndpointMessageId Generate(Utility::IRandomByteGenerator& generator);

    const std::uint8_t* GetData() const { return m_bytes.data(); }

    // Standard Base64 with padding: 24 characters.
    std::string ToString() const;

    bool operator<(const EndpointMessageId& other) const { return m_bytes < other.m_bytes; }
    bool operator==(const EndpointMessageId& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const EndpointMessageId& other) const { return m_bytes != other.m_bytes; }

private:
    std::array<std::uint8_t, 16> m_bytes;
};

} // namespace Endpoint
} // namespace Tavrin
