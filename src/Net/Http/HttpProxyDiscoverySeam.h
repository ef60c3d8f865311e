#pragma once

#include "Net/Http/HttpUri.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {

// The proxy that discovery answered for one URI: port 0 means a direct connection.
struct DiscoveredHttpProxy
{
    Utility::UriString host;
    std::uint32_t port = 0;
    Utility::Utf8String userName;
    Utility::Utf8String password;
};

typedef boost::function<void(const boost::system::error_code&, const DiscoveredHttpProxy&)> DiscoveredHttpProxyHandler;
// Starts a lookup for the URI; the handler runs once, later, on an I/O thread.
typedef boost::function<void(const HttpUri&, const DiscoveredHttpProxyHandler&)> HttpProxyDiscoveryFunction;

// Where the HTTP client asks for the proxy of a request with proxy discovery on: the
// process-wide proxy discoverer (HttpProxyDiscoverer), unless a test has installed a
// function of its own.
class HttpProxyDiscoverySeam
{
public:
    // An empty function puts the process-wide discoverer back.
    static void Install(const HttpProxyDiscoveryFunction& discovery);
    static HttpProxyDiscoveryFunction Get();
};

} // namespace Net
} // namespace Tavrin
