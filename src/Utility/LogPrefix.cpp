/*
 * Builds bracketed log prefixes; the object form asks the thread's generator for new text on each
 * call, so callers keep the result.
 */
#include "Utility/LogPrefix.h"

#include "Utility/ThreadLocalRandomGenerator.h"

namespace Tavrin {
namespace Utility {

std::string MakeObjectLogPrefix(const std::string& className)
{
    return "[" + className + " " + ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) + "] ";
}

std::string MakeSingleLogPrefix(const std::string& className)
{
    return "[" + className + "] ";
}

} // namespace Utility
} // namespace Tavrin
