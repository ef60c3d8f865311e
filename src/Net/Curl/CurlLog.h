#pragma once

#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/LogLevel.h"

namespace Tavrin {
namespace Net {
namespace Curl {

// Lines of the category "Tavrin.Library.Net.Curl" at the level: a LogAt that writes
// only when the category is enabled at the level (and never after the logger's
// teardown at exit).
Utility::LogAt CurlLog(Utility::LogLevel level);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
