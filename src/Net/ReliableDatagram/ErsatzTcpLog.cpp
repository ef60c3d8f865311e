/*
 * Binds the transport's single log category to whatever level the caller asks for, so that call
 * sites name only a level.
 */
#include "Net/ReliableDatagram/ErsatzTcpLog.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

const char* const ErsatzTcpLogNamespace = "Tavrin.Library.Net.ErsatzTcp";

Utility::LogAt ErsatzTcpLog(Utility::LogLevel level)
{
    return Utility::LogAt(ErsatzTcpLogNamespace, level);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
