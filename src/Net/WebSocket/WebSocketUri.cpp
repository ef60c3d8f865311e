/*
 * Holds the parts of a WebSocket address and joins them into text on request, without escaping or
 * checking them.
 */
#include "Net/WebSocket/WebSocketUri.h"

namespace Tavrin {
namespace Net {

namespace {

std::uint32_t DefaultPort(bool secure)
{
    return secure ? 443 : 80;
}

} // namespace

// Port 0 is replaced at once, so GetPort gives the real port and ToString can compare it with the
// default.
WebSocketUri::WebSocketUri(const std::string& host, const std::string& path, const std::string& query,
                           std::uint32_t port, bool secure)
    : m_host(host), m_path(path), m_query(query), m_port(port == 0 ? DefaultPort(secure) : port), m_secure(secure)
{
}

std::string WebSocketUri::GetScheme() const
{
    return m_secure ? "wss" : "ws";
}

std::string WebSocketUri::GetPathAndQuery() const
{
    std::string text = m_path.empty() ? std::string("/") : m_path;
    if (!m_query.empty())
    {
        text += '?';
        text += m_query;
    }
    return text;
}

std::string WebSocketUri::ToString() const
{
    std::string text = GetScheme();
    text += "://";
    text += m_host;
    // The default depends on the scheme: port 443 is left out for wss but written as ":443" for
    // ws.
    if (m_port != DefaultPort(m_secure))
    {
        text += ':';
        text += std::to_string(m_port);
    }
    text += GetPathAndQuery();
    return text;
}

} // namespace Net
} // namespace Tavrin
