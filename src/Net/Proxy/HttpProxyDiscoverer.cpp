/*
 * Selects the Unix implementation as the proxy discoverer, created on the heap for the caller to
 * own.
 */
#include "Net/Proxy/HttpProxyDiscoverer.h"

#include "Net/Proxy/HttpProxyDiscovererUnix.h"

namespace Tavrin {
namespace Net {

HttpProxyDiscoverer* HttpProxyDiscovererCreator::Create()
{
    return new HttpProxyDiscovererUnix();
}

HttpProxyDiscoverer::~HttpProxyDiscoverer() = default;

} // namespace Net
} // namespace Tavrin
