#pragma once

#include "Net/Proxy/IHttpProxyDiscoverer.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Net {

class HttpProxyDiscoverer;

struct HttpProxyDiscovererCreator
{
    // The platform's discoverer (HttpProxyDiscovererUnix).
    static HttpProxyDiscoverer* Create();
};

// The process-wide proxy discoverer, made on first use and deleted at process exit.
// Each lookup runs on a thread of its own and keeps the shared I/O service's threads
// running until its handler has run there.
class HttpProxyDiscoverer
    : public IHttpProxyDiscoverer,
      public Utility::Singleton<HttpProxyDiscoverer, HttpProxyDiscovererCreator,
                                Utility::LifetimePolicyAtExit<HttpProxyDiscoverer>>
{
public:
    ~HttpProxyDiscoverer() override;

    using Utility::Singleton<HttpProxyDiscoverer, HttpProxyDiscovererCreator,
                             Utility::LifetimePolicyAtExit<HttpProxyDiscoverer>>::Instance;

protected:
    HttpProxyDiscoverer() = default;
};

} // namespace Net
} // namespace Tavrin
