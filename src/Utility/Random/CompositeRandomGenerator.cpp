/*
 * Draws bytes and text from one shared source: byte requests go straight to it, and each text
 * request goes with its length unchanged to a string generator built over that same source.
 */
#include "Utility/Random/CompositeRandomGenerator.h"

#include "Utility/Random/RandomStringGenerator.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Utility {

// Both members share ownership of the byte generator, so it lives at least as long as this object
// even if the caller drops its pointer.
CompositeRandomGenerator::CompositeRandomGenerator(const boost::shared_ptr<IRandomByteGenerator>& bytes)
    : m_bytes(bytes), m_strings(boost::make_shared<RandomStringGenerator>(bytes))
{
}

void CompositeRandomGenerator::Generate(void* buffer, std::size_t size) { m_bytes->Generate(buffer, size); }

std::string CompositeRandomGenerator::GenerateRawImpl(std::size_t length) { return m_strings->GenerateRaw(length); }

std::string CompositeRandomGenerator::GenerateBase64Impl(std::size_t length)
{
    return m_strings->GenerateBase64(length);
}

std::string CompositeRandomGenerator::GenerateBase32Impl(std::size_t length)
{
    return m_strings->GenerateBase32(length);
}

std::string CompositeRandomGenerator::GenerateHexImpl(std::size_t length) { return m_strings->GenerateHex(length); }

} // namespace Utility
} // namespace Tavrin
