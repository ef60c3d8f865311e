#pragma once

#include <boost/noncopyable.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <memory>

namespace Tavrin {
namespace Utility {

// Uniform random integers from a Mersenne Twister of its own: for back-off jitter,
// shuffles and random choices, never for values a peer must not predict (see
// CryptographicRandomGenerator::NextUnsigned). Not thread-safe: it belongs to one
// object and is used under that object's serialisation.
class RandomUnsignedGenerator : private boost::noncopyable
{
public:
    // Seeded with the low 32 bits of MakeRandomSeed().
    RandomUnsignedGenerator();
    // Seeded as given, for reproducible sequences in tests.
    explicit RandomUnsignedGenerator(std::uint32_t seed);
    ~RandomUnsignedGenerator();

    // Uniform in 0 to range - 1 (boost's algorithm); range 1 always gives 0 without a
    // draw, range 0 gives one raw 32-bit engine output.
    std::uint32_t Next(std::uint32_t range);

private:
    const std::unique_ptr<boost::random::mt19937> m_engine;
};

// The name other components know it by.
typedef RandomUnsignedGenerator RandomNumberGenerator;

} // namespace Utility
} // namespace Tavrin
