/*
 * Computes CRC-32 with zlib, either in one call or step by step through m_value. Both ways use
 * Advance for the sum and WriteBigEndian for the output.
 */
#include "Utility/Crypto/HashAlgorithmCrc32.h"

#include <zlib.h>

namespace Tavrin {
namespace Utility {

namespace {

constexpr std::size_t kCrc32Length = 4;

// Results chain: advancing over "a" and then "b" gives the same value as advancing once over "ab".
std::uint32_t Advance(std::uint32_t value, const void* data, std::size_t size)
{
    // zlib answers 0 for a null buffer whatever the running value, so an empty update
    // must not reach it.
    if (size == 0)
        return value;
    return static_cast<std::uint32_t>(crc32_z(value, static_cast<const Bytef*>(data), size));
}

// Shifting fixes the byte order on any host: 0xCBF43926 is written as CB F4 39 26. out must have
// room for 4 bytes.
void WriteBigEndian(std::uint32_t value, void* out)
{
    std::uint8_t* bytes = static_cast<std::uint8_t*>(out);
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

} // namespace

HashAlgorithmCrc32::HashAlgorithmCrc32() : m_value(0) {}

std::size_t HashAlgorithmCrc32::GetHashLength() const { return kCrc32Length; }

std::size_t HashAlgorithmCrc32::ComputeImpl(const void* data, std::size_t size, void* out, std::size_t)
{
    // Starts from 0 rather than m_value, so a running incremental sum is left alone.
    WriteBigEndian(Advance(0, data, size), out);
    return kCrc32Length;
}

void HashAlgorithmCrc32::InitImpl() { m_value = 0; }

void HashAlgorithmCrc32::UpdateImpl(const void* data, std::size_t size) { m_value = Advance(m_value, data, size); }

SimpleBuffer HashAlgorithmCrc32::FinalImpl()
{
    SimpleBuffer digest(kCrc32Length);
    WriteBigEndian(m_value, digest.GetData());
    return digest;
}

} // namespace Utility
} // namespace Tavrin
