#include "IO/IManagedTimer.h"

namespace Tavrin {
namespace IO {

void CancelTimerQuietly(IManagedTimer& timer)
{
    boost::system::error_code ignored;
    timer.Cancel(ignored);
}

} // namespace IO
} // namespace Tavrin
