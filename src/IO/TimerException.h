#pragma once

#include "Utility/Exceptions/TracedException.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace IO {

// A timer operation failed; the error code is attached as Core::TagErrorCode.
class TimerException : public Utility::TracedException
{
public:
    explicit TimerException(const Core::SourceLocation& location);
};

// Throws a TimerException on location with code attached.
[[noreturn]] void ThrowTimerException(const Core::SourceLocation& location, const boost::system::error_code& code);

} // namespace IO
} // namespace Tavrin
