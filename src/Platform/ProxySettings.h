#pragma once

// The proxies that apply to a URL, in the manner of macOS's CFNetworkCopyProxiesForURL
// over the system proxy settings. On Linux the settings are the environment
// variables that curl reads:
//   - "<scheme>_proxy" for the URL's scheme (lower case first; for any scheme but
//     http also the upper-case name: an upper-case HTTP_PROXY may come from a CGI
//     request's "Proxy:" header, so curl ignores it and so do we),
//   - then all_proxy and ALL_PROXY,
//   - no_proxy (or NO_PROXY): a list separated by commas or blanks of "*" (every
//     host), host names that match the host and every name below it (a leading "."
//     is ignored), IPv4 and IPv6 addresses with an optional "/" prefix length, each
//     optionally with ":" and a port (then only that port matches; an IPv6 address
//     with a port is written in brackets).
// A proxy value is [scheme://][user[:password]@]host[:port][/...]; without a port
// the proxy is on port 1080, as curl takes it; user and password are
// percent-decoded.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Platform {

enum class ProxyType
{
    None,  // go direct
    Http,  // an HTTP proxy for an http URL
    Https, // an HTTP proxy for an https URL
    Other  // a proxy the HTTP proxy settings cannot describe (SOCKS, TLS to the proxy, other URL schemes)
};

// One proxy entry; each has-flag says whether the settings gave that field at all.
struct ProxyEntry
{
    ProxyType type = ProxyType::None;
    bool hasHost = false;
    std::string host;
    bool hasPort = false;
    // As written, at most INT64_MAX (larger numbers are cut to it).
    std::int64_t port = 0;
    bool hasUserName = false;
    std::string userName;
    bool hasPassword = false;
    std::string password;
};

// Reads one environment variable: false when it is not set.
typedef std::function<bool(const std::string& name, std::string& value)> EnvironmentReader;

// The process environment.
EnvironmentReader ProcessEnvironment();

// The ordered entries that apply to url ("scheme://host[:port]..."): none when no
// variable names a proxy, one of type None when no_proxy exempts the URL, else one
// entry for the variable's proxy. False (and no entries) when url has no scheme or
// no host.
bool CopyProxiesForUrl(const std::string& url, const EnvironmentReader& environment, std::vector<ProxyEntry>& entries);

} // namespace Platform
} // namespace Tavrin
