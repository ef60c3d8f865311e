#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {

// The address of a WebSocket endpoint ("ws" or "wss"). It is only ever made from its
// parts: there is no parser and no fragment.
class WebSocketUri
{
public:
    // A port of 0 stands for the scheme's default: 443 when secure, 80 otherwise.
    WebSocketUri(const std::string& host, const std::string& path, const std::string& query,
                 std::uint32_t port, bool secure);

    // "wss" when secure, "ws" otherwise.
    std::string GetScheme() const;
    const std::string& GetHost() const { return m_host; }
    const std::string& GetPath() const { return m_path; }
    const std::string& GetQuery() const { return m_query; }
    std::uint32_t GetPort() const { return m_port; }
    bool IsSecure() const { return m_secure; }

    // The path ("/" when empty), then "?" and the query when there is one.
    std::string GetPathAndQuery() const;

    // scheme://host[:port]path[?query]; the port is written only when it is not the
    // scheme's default.
    std::string ToString() const;

private:
    std::string m_host;
    std::string m_path;
    std::string m_query;
    std::uint32_t m_port;
    bool m_secure;
};

} // namespace Net
} // namespace Tavrin
