/*
 * Wraps the caller's handler in one that owns a copy, so the caller's object may go before the
 * lookup ends.
 */
#include "Net/Proxy/IHttpProxyDiscoverer.h"

namespace Tavrin {
namespace Net {

IHttpProxyDiscoverer::~IHttpProxyDiscoverer() = default;

HttpProxyHandler IHttpProxyDiscoverer::Forward(const HttpProxyHandler& handler)
{
    return [handler](const boost::system::error_code& error, const HttpProxyConfigurationPtr& configuration) {
        handler(error, configuration);
    };
}

} // namespace Net
} // namespace Tavrin
