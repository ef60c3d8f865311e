/*
 * Builds 16-byte message ids from received bytes or from a random generator, and renders them as
 * Base64 text.
 */
#include "Endpoint/Wire/EndpointMessageId.h"

#include "Utility/Exceptions/TracedException.h"
#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Text/Base64.h"

#include <cstring>

namespace Tavrin {
namespace Endpoint {

EndpointMessageId::EndpointMessageId()
{
    m_bytes.fill(0);
}

EndpointMessageId::EndpointMessageId(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                     std::size_t count)
{
    // Testing the offset first keeps the subtraction from wrapping. In a 20-byte buffer, offset 4
    // leaves 16 bytes and passes; offset 5 leaves 15 and throws.
    if (count != Size() || offset > buffer.size || buffer.size - offset < count)
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    std::memcpy(m_bytes.data(), buffer.data + offset, count);
}

EndpointMessageId EndpointMessageId::Generate(Utility::IRandomByteGenerator& generator)
{
    EndpointMessageId id;
    // Overwrites all the zeros set by the default constructor.
    generator.Generate(id.m_bytes.data(), id.m_bytes.size());
    return id;
}

std::string EndpointMessageId::ToString() const
{
    return Utility::Base64Encode(m_bytes.data(), m_bytes.size());
}

} // namespace Endpoint
} // namespace Tavrin
