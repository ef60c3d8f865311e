/*
 * Hands out ManagedTimers through the IManagedTimer interface, a new one per call.
 */
#include "IO/ManagedTimerFactory.h"

#include "IO/ManagedTimer.h"

namespace Tavrin {
namespace IO {

IManagedTimerPtr ManagedTimerFactory::CreateTimerImpl(IO::io_service& service)
{
    return ManagedTimer::Create(service);
}

} // namespace IO
} // namespace Tavrin
