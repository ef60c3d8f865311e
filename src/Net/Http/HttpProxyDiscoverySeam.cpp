/*
 * Keeps one replaceable lookup function for the process and hands out copies of it under a mutex.
 * While the installed function is empty, Get returns an adapter over HttpProxyDiscoverer instead.
 * The lock covers only the exchange, so lookups run outside it, and a copy already handed out
 * still works after another Install.
 */
#include "Net/Http/HttpProxyDiscoverySeam.h"

#include "Net/Proxy/HttpProxyDiscoverer.h"

#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Net {
namespace {

Utility::HierarchicalMutex& SeamMutex()
{
    // Never destroyed: requests may still ask while the process exits.
    static Utility::HierarchicalMutex* mutex = new Utility::HierarchicalMutex(TAVRIN_SOURCE_LOCATION, 0);
    return *mutex;
}

// Like the mutex, this object is never destroyed. The reference is to be used only with
// SeamMutex() held.
HttpProxyDiscoveryFunction& Installed()
{
    static HttpProxyDiscoveryFunction* function = new HttpProxyDiscoveryFunction;
    return *function;
}

// The process-wide discoverer's answer as the client applies it.
void AskProcessDiscoverer(const HttpUri& uri, const DiscoveredHttpProxyHandler& handler)
{
    HttpProxyDiscoverer::Instance()->AsyncDiscoverProxy(
        uri, [handler](const boost::system::error_code& error, const HttpProxyConfigurationPtr& configuration) {
            // A missing or disabled configuration leaves port 0, a direct connection; the error is
            // passed on beside it unchanged.
            DiscoveredHttpProxy proxy;
            if (configuration && configuration->IsEnabled())
            {
                proxy.host = configuration->GetHost();
                proxy.port = configuration->GetPort();
                if (configuration->HasCredentials())
                {
                    proxy.userName = configuration->GetUserName();
                    proxy.password = configuration->GetPassword();
                }
            }
            handler(error, proxy);
        });
}

} // namespace

void HttpProxyDiscoverySeam::Install(const HttpProxyDiscoveryFunction& discovery)
{
    Threading::ScopedLock lock(SeamMutex());
    Installed() = discovery;
}

HttpProxyDiscoveryFunction HttpProxyDiscoverySeam::Get()
{
    Threading::ScopedLock lock(SeamMutex());
    if (Installed())
        return Installed();
    return &AskProcessDiscoverer;
}

} // namespace Net
} // namespace Tavrin
