/*
 * Produces uniform reals by passing a Mersenne Twister through a Boost distribution. Both sit
 * behind a pointer, so that the header needs no Boost.Random include.
 */
#include "Utility/Random/RandomRealGenerator.h"

#include "Utility/Random/RandomSeed.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_real_distribution.hpp>

namespace Tavrin {
namespace Utility {

struct RandomRealGenerator::State
{
    explicit State(std::uint32_t seed) : engine(seed), distribution(0.0, 1.0) {}

    boost::random::mt19937 engine;
    boost::random::uniform_real_distribution<double> distribution;
};

RandomRealGenerator::RandomRealGenerator() : RandomRealGenerator(static_cast<std::uint32_t>(MakeRandomSeed())) {}

RandomRealGenerator::RandomRealGenerator(std::uint32_t seed) : m_state(std::make_unique<State>(seed)) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
RandomRealGenerator::~RandomRealGenerator() = default;

double RandomRealGenerator::Next() { return m_state->distribution(m_state->engine); }

} // namespace Utility
} // namespace Tavrin
