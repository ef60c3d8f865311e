/*
 * Formats a resolver query as text, bracketing a host that contains colons so they stay apart from
 * the service's colon; a null query gives empty text.
 */
#include "Net/Stun/TcpResolverQueryText.h"

namespace Tavrin {
namespace Net {
namespace Stun {

std::string ToString(const TcpResolverQueryPtr& query)
{
    if (!query)
        return std::string();
    std::string text;
    if (query->host.find(':') != std::string::npos)
        text = "[" + query->host + "]";
    else
        text = query->host;
    if (!query->service.empty())
        text += ":" + query->service;
    return text;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
