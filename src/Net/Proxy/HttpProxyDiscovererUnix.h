#pragma once

#include "IO/IOService.h"
#include "Net/Proxy/HttpProxyDiscoverer.h"
#include "Platform/ProxySettings.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {

// The discoverer over the platform's proxy settings (on Linux the proxy environment
// variables, Platform/ProxySettings.h). Each lookup runs on a thread of its own that
// is never joined; its completion is posted to the shared I/O service and reaches
// the discoverer only while it exists.
class HttpProxyDiscovererUnix : public HttpProxyDiscoverer
{
public:
    // Over the process environment.
    HttpProxyDiscovererUnix();
    // Over the given environment (tests).
    explicit HttpProxyDiscovererUnix(const Platform::EnvironmentReader& environment);
    // Over the given environment, completing on the given service (tests).
    HttpProxyDiscovererUnix(const Platform::EnvironmentReader& environment, IO::io_service& service);
    ~HttpProxyDiscovererUnix() override;

    // The first entry that yields a configuration wins: None gives no proxy; Http and
    // Https give host and port when both are present, the host is not empty and the
    // port lies in 1..65535 (the user name and password only when both are present
    // and not empty); other types are skipped. No entry that yields one: no proxy.
    static HttpProxyConfigurationPtr SelectConfiguration(const std::vector<Platform::ProxyEntry>& entries);

    // The text that is looked up for url: a leading "ws://" or "wss://" (either case)
    // has its first two characters replaced by "http"; any other url is unchanged.
    static std::string RewriteWebSocketUrl(const std::string& url);

    class Impl;
    class Request;

private:
    void AsyncDiscoverProxyImpl(const std::string& scheme, const std::string& host, const std::string& url,
                                const HttpProxyHandler& handler) override;

    boost::shared_ptr<Impl> m_impl;
};

} // namespace Net
} // namespace Tavrin
