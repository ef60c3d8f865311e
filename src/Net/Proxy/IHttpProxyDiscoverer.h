#pragma once

#include "Net/Proxy/HttpProxyConfiguration.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Net {

// The completion of one proxy lookup: success and a non-null configuration (which
// may say "no proxy"), or an error and, normally, a null configuration. Callers that
// get an error go on without setting any proxy option.
typedef boost::function<void(const boost::system::error_code&, const HttpProxyConfigurationPtr&)>
    HttpProxyHandler;

// Answers which HTTP proxy the system settings prescribe for a URL.
//
//   HttpProxyDiscoverer::Instance()->AsyncDiscoverProxy(uri, handler);
//
// The handler is called exactly once, later, on an I/O thread of the shared I/O
// service, never from within the call. A lookup that cannot be started throws the
// thread library's resource error, and no handler call follows.
class IHttpProxyDiscoverer : private boost::noncopyable
{
public:
    virtual ~IHttpProxyDiscoverer();

    // For an HttpUri or a WebSocketUri (anything with GetScheme(), GetHost() and
    // ToString()): looks up the URI's text. "ws://" and "wss://" URLs are looked up as
    // "http://" and "https://".
    template <typename Uri>
    void AsyncDiscoverProxy(const Uri& uri, const HttpProxyHandler& handler)
    {
        AsyncDiscoverProxyImpl(uri.GetScheme(), uri.GetHost(), uri.ToString(), Forward(handler));
    }

protected:
    IHttpProxyDiscoverer() = default;

    // scheme and host are kept with the request for its log lines only; url is looked up.
    virtual void AsyncDiscoverProxyImpl(const std::string& scheme, const std::string& host, const std::string& url,
                                        const HttpProxyHandler& handler) = 0;

private:
    // Hands both arguments on unchanged.
    static HttpProxyHandler Forward(const HttpProxyHandler& handler);
};

} // namespace Net
} // namespace Tavrin
