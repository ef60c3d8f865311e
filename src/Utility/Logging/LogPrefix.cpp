/*
 * Builds the bracketed text that opens a log line, with the trailing space included so that
 * callers can append their message directly.
 */
#include "Utility/Logging/LogPrefix.h"

#include "Utility/Random/ThreadLocalRandomGenerator.h"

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
