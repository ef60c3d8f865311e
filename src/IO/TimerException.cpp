/*
 * Keeps the construction and throw of a timer error in one place, so callers pass just location
 * and code.
 */
#include "IO/TimerException.h"

namespace Tavrin {
namespace IO {

TimerException::TimerException(const Core::SourceLocation& location) : Utility::TracedException(location) {}

void ThrowTimerException(const Core::SourceLocation& location, const boost::system::error_code& code)
{
    throw TimerException(location) << Core::TagErrorCode(code);
}

} // namespace IO
} // namespace Tavrin
