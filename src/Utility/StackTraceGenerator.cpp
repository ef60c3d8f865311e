/*
 * Makes the Unix implementation the concrete stack trace generator, created with new.
 */
#include "Utility/StackTraceGenerator.h"

#include "Utility/StackTraceGeneratorUnix.h"

namespace Tavrin {
namespace Utility {

StackTraceGenerator* StackTraceGeneratorCreator::Create()
{
    return new StackTraceGeneratorUnix;
}

} // namespace Utility
} // namespace Tavrin
