#pragma once

#include "Utility/Crypto/IHashAlgorithm.h"

#include <cstdint>

namespace Tavrin {
namespace Utility {

// CRC-32 of ISO-HDLC (IEEE 802.3, zlib, the STUN fingerprint): reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF, written as 4 bytes, most
// significant first. Unlike the other digests it is ready for Update at once, and
// Final may be called any number of times: each reports the value so far.
class HashAlgorithmCrc32 : public IHashAlgorithm
{
public:
    HashAlgorithmCrc32();

    std::size_t GetHashLength() const override;

protected:
    std::size_t ComputeImpl(const void* data, std::size_t size, void* out, std::size_t outSize) override;
    void InitImpl() override;
    void UpdateImpl(const void* data, std::size_t size) override;
    SimpleBuffer FinalImpl() override;

private:
    // zlib's form of the running value: already inverted, so 0 before the first byte.
    std::uint32_t m_value;
};

} // namespace Utility
} // namespace Tavrin
