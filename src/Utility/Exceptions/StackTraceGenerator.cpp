/*
 * Makes the Unix generator with plain new and hands the raw pointer to the caller.
 */
#include "Utility/Exceptions/StackTraceGenerator.h"

#include "Utility/Exceptions/StackTraceGeneratorUnix.h"

namespace Tavrin {
namespace Utility {

StackTraceGenerator* StackTraceGeneratorCreator::Create()
{
    return new StackTraceGeneratorUnix;
}

} // namespace Utility
} // namespace Tavrin
