#pragma once

#include "Utility/Text/StringTypes.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

// The HTTP proxy that applies to one URL: none (port 0), or a host and port with an
// optional user name and password. Never changed after it is made; shared as
// HttpProxyConfigurationPtr.
class HttpProxyConfiguration
{
public:
    // No proxy: empty strings, port 0.
    HttpProxyConfiguration();

    // A user name without a password (or the reverse) is kept as given; the discoverer
    // only ever makes configurations in which both are set or both are empty.
    HttpProxyConfiguration(const Utility::UriString& host, std::uint32_t port, const Utility::Utf8String& userName,
                           const Utility::Utf8String& password);

    // A proxy is to be used: the port is not 0.
    bool IsEnabled() const { return m_port != 0; }
    Utility::UriString GetHost() const { return m_host; }
    std::uint32_t GetPort() const { return m_port; }
    // The user name is not empty.
    bool HasCredentials() const { return !m_userName.empty(); }
    Utility::Utf8String GetUserName() const { return m_userName; }
    // Never log it.
    Utility::Utf8String GetPassword() const { return m_password; }

    // The text for the log: "No proxy" when the port is 0, otherwise host + ":" + port,
    // followed by " with User/Password" when there is a user name. It never holds the
    // password or the user name.
    std::string ToString() const;

private:
    Utility::UriString m_host;
    std::uint32_t m_port;
    Utility::Utf8String m_userName;
    Utility::Utf8String m_password;
};

typedef boost::shared_ptr<HttpProxyConfiguration> HttpProxyConfigurationPtr;

} // namespace Net
} // namespace Tavrin
