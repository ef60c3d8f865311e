#pragma once

#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/LogLevel.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The log category of the reliable datagram transport.
extern const char* const ErsatzTcpLogNamespace; // "Tavrin.Library.Net.ErsatzTcp"

// Lines of that category at the level: a LogAt that writes only when the category is
// enabled at the level (and never after the logger's teardown at exit).
Utility::LogAt ErsatzTcpLog(Utility::LogLevel level);

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
