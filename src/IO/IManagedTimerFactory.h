#pragma once

#include "IO/IManagedTimer.h"
#include "IO/IOService.h"

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace IO {

// Where a component gets its timers when they are handed to it from outside.
class IManagedTimerFactory : private boost::noncopyable
{
public:
    virtual ~IManagedTimerFactory() = default;

    // A new, idle timer on service.
    IManagedTimerPtr CreateTimer(IO::io_service& service) { return CreateTimerImpl(service); }

private:
    virtual IManagedTimerPtr CreateTimerImpl(IO::io_service& service) = 0;
};

} // namespace IO
} // namespace Tavrin
