/*
 * Stores one proxy's settings and words them for the log, with port 0 standing for no proxy.
 */
#include "Net/Proxy/HttpProxyConfiguration.h"

namespace Tavrin {
namespace Net {

HttpProxyConfiguration::HttpProxyConfiguration() : m_port(0) {}

HttpProxyConfiguration::HttpProxyConfiguration(const Utility::UriString& host, std::uint32_t port,
                                               const Utility::Utf8String& userName,
                                               const Utility::Utf8String& password)
    : m_host(host), m_port(port), m_userName(userName), m_password(password)
{
}

std::string HttpProxyConfiguration::ToString() const
{
    // The port alone decides: a host or user name stored with port 0 does not show in the text.
    if (m_port == 0)
        return "No proxy";
    std::string text = m_host + ":" + std::to_string(m_port);
    if (!m_userName.empty())
        text += " with User/Password";
    return text;
}

} // namespace Net
} // namespace Tavrin
