#pragma once

#include "Utility/Random/IRandomByteGenerator.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <cstdint>

namespace Tavrin {
namespace Utility {

// Random bytes from a 32-bit Mersenne Twister: fast and predictable from a few
// outputs. For object ids in logs, jitter and random choices; values that a peer
// must not predict come from CryptographicRandomByteGenerator. Not thread-safe.
class RandomByteGeneratorMT19937 : public IRandomByteGenerator
{
public:
    // Seeded with the low 32 bits of MakeRandomSeed().
    RandomByteGeneratorMT19937();
    // Seeded as given, for reproducible sequences in tests.
    explicit RandomByteGeneratorMT19937(std::uint32_t seed);

    // One engine output per byte: its most significant 8 bits.
    void Generate(void* buffer, std::size_t size) override;

private:
    boost::random::mt19937 m_engine;
    boost::random::uniform_int_distribution<std::uint32_t> m_distribution;
};

} // namespace Utility
} // namespace Tavrin
