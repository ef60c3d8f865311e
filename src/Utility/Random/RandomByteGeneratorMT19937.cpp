/*
 * Fills buffers with bytes from one Mersenne Twister engine, which advances with each byte
 * written. Two generators with the same seed therefore yield the same byte sequence, however the
 * calls divide it.
 */
#include "Utility/Random/RandomByteGeneratorMT19937.h"

#include "Utility/Random/RandomSeed.h"

namespace Tavrin {
namespace Utility {

RandomByteGeneratorMT19937::RandomByteGeneratorMT19937()
    : RandomByteGeneratorMT19937(static_cast<std::uint32_t>(MakeRandomSeed()))
{
}

RandomByteGeneratorMT19937::RandomByteGeneratorMT19937(std::uint32_t seed) : m_engine(seed), m_distribution(0, 255)
{
}

// A size of 0 leaves the engine where it was.
void RandomByteGeneratorMT19937::Generate(void* buffer, std::size_t size)
{
    std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(m_distribution(m_engine));
}

} // namespace Utility
} // namespace Tavrin
