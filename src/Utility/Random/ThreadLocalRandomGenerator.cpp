/*
 * Gives the composite base a newly seeded Mersenne Twister as the byte source of the calling
 * thread's generator.
 */
#include "Utility/Random/ThreadLocalRandomGenerator.h"

#include "Utility/Random/RandomByteGeneratorMT19937.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Utility {

ThreadLocalRandomGenerator::ThreadLocalRandomGenerator()
    : CompositeRandomGenerator(boost::make_shared<RandomByteGeneratorMT19937>())
{
}

} // namespace Utility
} // namespace Tavrin
