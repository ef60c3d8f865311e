/*
 * Creates the Unix proxy discoverer with plain new, so the caller owns the returned pointer.
 */
#include "Net/HttpProxyDiscoverer.h"

#include "Net/HttpProxyDiscovererUnix.h"

namespace Tavrin {
namespace Net {

HttpProxyDiscoverer* HttpProxyDiscovererCreator::Create()
{
    return new HttpProxyDiscovererUnix();
}

HttpProxyDiscoverer::~HttpProxyDiscoverer() = default;

} // namespace Net
} // namespace Tavrin
