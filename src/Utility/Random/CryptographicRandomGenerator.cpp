/*
 * Turns the secure byte source into bounded integers by drawing four bytes at a time and redrawing
 * values that would favour some remainders.
 */
#include "Utility/Random/CryptographicRandomGenerator.h"

#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Utility {

CryptographicRandomGenerator::CryptographicRandomGenerator()
    : CompositeRandomGenerator(boost::make_shared<CryptographicRandomByteGenerator>())
{
}

std::uint32_t CryptographicRandomGenerator::NextUnsigned(std::uint32_t range)
{
    std::uint32_t value = 0;
    if (range == 1)
        return value;
    // Must come before the modulo below, which would divide by zero.
    if (range == 0)
    {
        Generate(&value, sizeof value);
        return value;
    }
    // Draws below the largest multiple of range are uniform modulo range.
    const std::uint32_t rejectBelow = static_cast<std::uint32_t>(-range) % range;
    // For range 10, rejectBelow is 2^32 mod 10 = 6: draws 0 to 5 are repeated, and the 4294967290
    // values left hold each remainder equally often.
    do
        Generate(&value, sizeof value);
    while (value < rejectBelow);
    return value % range;
}

} // namespace Utility
} // namespace Tavrin
