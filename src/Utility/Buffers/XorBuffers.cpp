#include "Utility/Buffers/XorBuffers.h"

#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Utility {

namespace {

bool Inside(std::size_t bufferSize, std::size_t offset, std::size_t count)
{
    return offset <= bufferSize && count <= bufferSize - offset;
}

} // namespace

void XorBuffers(const ConstBufferDescriptor& a, std::size_t aOffset, const ConstBufferDescriptor& b,
                std::size_t bOffset, const MutableBufferDescriptor& out, std::size_t outOffset, std::size_t count)
{
    // The offsets come from wire formats; a wrong one must not reach past a buffer.
    if (!Inside(a.size, aOffset, count) || !Inside(b.size, bOffset, count) || !Inside(out.size, outOffset, count))
        ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "XorBuffers range outside its buffer");
    for (std::size_t i = 0; i < count; ++i)
        out.data[outOffset + i] = static_cast<std::uint8_t>(a.data[aOffset + i] ^ b.data[bOffset + i]);
}

} // namespace Utility
} // namespace Tavrin
