#pragma once

#include "Utility/Logging/LogLevel.h"

namespace Tavrin {
namespace Utility {
class Logger;
}
namespace Net {
namespace Curl {

// The logger when the category "Tavrin.Library.Net.Curl" is enabled at the level,
// else null (also after the logger's teardown at exit).
Utility::Logger* CurlLogger(Utility::LogLevel level);

} // namespace Curl
} // namespace Net
} // namespace Tavrin
