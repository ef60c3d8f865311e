#include "Utility/Random/RandomUnsignedGenerator.h"

#include "Utility/Random/RandomSeed.h"

#include <boost/random/uniform_int_distribution.hpp>

namespace Tavrin {
namespace Utility {

RandomUnsignedGenerator::RandomUnsignedGenerator()
    : RandomUnsignedGenerator(static_cast<std::uint32_t>(MakeRandomSeed()))
{
}

RandomUnsignedGenerator::RandomUnsignedGenerator(std::uint32_t seed)
    : m_engine(std::make_unique<boost::random::mt19937>(seed))
{
}

RandomUnsignedGenerator::~RandomUnsignedGenerator() = default;

std::uint32_t RandomUnsignedGenerator::Next(std::uint32_t range)
{
    // range - 1 wraps to the full range for 0, as boost's algorithm expects.
    boost::random::uniform_int_distribution<std::uint32_t> distribution(0, range - 1);
    return distribution(*m_engine);
}

} // namespace Utility
} // namespace Tavrin
