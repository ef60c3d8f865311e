#pragma once

#include "IO/IManagedTimerFactory.h"

namespace Tavrin {
namespace IO {

// Makes ManagedTimers. They follow RuntimeClock, so a test drives them by
// installing a manual clock source rather than by replacing this factory.
class ManagedTimerFactory : public IManagedTimerFactory
{
private:
    IManagedTimerPtr CreateTimerImpl(IO::io_service& service) override;
};

} // namespace IO
} // namespace Tavrin
