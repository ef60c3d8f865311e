#pragma once

#include "Net/HttpUri.h"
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

// Where the HTTP client asks for the proxy of a request with proxy discovery on.
// The process-wide proxy discoverer plugs in here; until a function is installed a
// request that asks for discovery connects directly, as after a failed lookup.
class HttpProxyDiscoverySeam
{
public:
    static void Install(const HttpProxyDiscoveryFunction& discovery);
    // The installed function, or an empty one.
    static HttpProxyDiscoveryFunction Get();
};

} // namespace Net
} // namespace Tavrin
