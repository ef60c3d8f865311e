#include "Net/Curl/CurlLog.h"

namespace Tavrin {
namespace Net {
namespace Curl {

Utility::LogAt CurlLog(Utility::LogLevel level)
{
    return Utility::LogAt("Tavrin.Library.Net.Curl", level);
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
