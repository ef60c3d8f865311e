#pragma once

#include "Utility/Text/StringTypes.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

class HttpUri;
typedef boost::shared_ptr<HttpUri> HttpUriPtr;

// An HTTP or HTTPS resource: host, path, query, fragment, port and the secure flag
// (which stands for the scheme). Made from its parts, which are kept as given, or
// parsed from a URL text.
class HttpUri
{
public:
    // A port of 0 becomes the scheme's default: 443 when secure, 80 otherwise.
    HttpUri(const std::string& host, const std::string& path, const std::string& query, const std::string& fragment,
            std::uint32_t port, bool secure);

    // FormatException (no message) for a text that is not an acceptable http or https
    // URL. An authority with user information is refused: the host answered here must
    // be where a connection goes.
    static HttpUriPtr Parse(const Utility::UriString& text);
    // Whether Parse would accept the text; never throws for a text that fails.
    static bool IsValid(const Utility::UriString& text);

    std::string GetScheme() const;
    std::string GetHost() const { return m_host; }
    std::string GetPath() const { return m_path; }
    std::string GetQuery() const { return m_query; }
    std::string GetFragment() const { return m_fragment; }
    std::uint32_t GetPort() const { return m_port; }
    bool IsSecure() const { return m_secure; }

    // The path ("/" when empty), then "?" and the query, then "#" and the fragment,
    // each only when not empty.
    std::string GetPathQueryAndFragment() const;
    // scheme://host[:port] and GetPathQueryAndFragment(); the port only when it is not
    // the scheme's default.
    Utility::UriString ToString() const;

private:
    std::string m_host;
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
    std::uint32_t m_port;
    bool m_secure;
};

} // namespace Net
} // namespace Tavrin
