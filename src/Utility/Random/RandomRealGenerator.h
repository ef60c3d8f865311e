#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <memory>

namespace Tavrin {
namespace Utility {

// Uniform random reals in [0.0, 1.0) from a Mersenne Twister of its own: for
// reconnect and retransmission jitter. Not thread-safe: it belongs to one object and
// is used under that object's serialisation.
class RandomRealGenerator : private boost::noncopyable
{
public:
    // Seeded with the low 32 bits of MakeRandomSeed().
    RandomRealGenerator();
    // Seeded as given, for reproducible sequences in tests.
    explicit RandomRealGenerator(std::uint32_t seed);
    ~RandomRealGenerator();

    // One 32-bit engine output u, as u / 2^32: never 1.0.
    double Next();

private:
    struct State;
    const std::unique_ptr<State> m_state;
};

} // namespace Utility
} // namespace Tavrin
