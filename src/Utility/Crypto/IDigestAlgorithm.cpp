/*
 * Forwards the public digest calls to the virtual Impl methods that the algorithms supply,
 * checking or sizing the output buffer first for one-shot digests.
 */
#include "Utility/Crypto/IDigestAlgorithm.h"

#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Utility {

std::size_t IDigestAlgorithm::Compute(const void* data, std::size_t size, void* out, std::size_t outSize)
{
    // The digest is written whole; a short buffer would be overrun.
    if (outSize < GetHashLength())
        ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "Digest output buffer too small");
    return ComputeImpl(data, size, out, outSize);
}

SimpleBuffer IDigestAlgorithm::Compute(const void* data, std::size_t size)
{
    // Sized from GetHashLength(), so the length check of the other overload is not needed here: a
    // 32-byte digest gets a 32-byte buffer.
    SimpleBuffer digest(GetHashLength());
    ComputeImpl(data, size, digest.GetData(), digest.GetSize());
    return digest;
}

SimpleBuffer IDigestAlgorithm::Compute(const SimpleBuffer& data)
{
    return Compute(data.GetData(), data.GetSize());
}

void IDigestAlgorithm::Init() { InitImpl(); }
void IDigestAlgorithm::Update(const void* data, std::size_t size) { UpdateImpl(data, size); }
SimpleBuffer IDigestAlgorithm::Final() { return FinalImpl(); }

} // namespace Utility
} // namespace Tavrin
