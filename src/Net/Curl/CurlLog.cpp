#include "Net/Curl/CurlLog.h"

#include "Utility/Logging/Logger.h"

namespace Tavrin {
namespace Net {
namespace Curl {

Utility::Logger* CurlLogger(Utility::LogLevel level)
{
    Utility::Logger* logger = Utility::Logger::Instance();
    if (logger == nullptr || !logger->IsEnabled("Tavrin.Library.Net.Curl", level))
        return nullptr;
    return logger;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
