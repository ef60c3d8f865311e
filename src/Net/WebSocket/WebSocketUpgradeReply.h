#pragma once

// The checks of a WebSocket opening handshake's reply, fed one line at a time, each
// with its CR LF, as the lines arrive. A later status line starts over, so that only
// the last header block decides.

#include <boost/system/error_code.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {

class WebSocketUpgradeReply
{
public:
    explicit WebSocketUpgradeReply(const std::string& expectedAccept);

    void HandleLine(const std::string& line);
    // The reply's header block has ended and no further block is due: a final
    // status (anything but 1xx), 101, or a blank line without a recognised status.
    bool IsComplete() const { return m_complete; }
    bool Succeeded() const;
    // Success, the status 400 to 599 in "http_status", else EBADMSG (generic).
    boost::system::error_code GetError() const;
    const std::vector<std::string>& GetHeaderLines() const { return m_headerLines; }

    // "Send Header Line: " text for a request line: the value of a header that
    // carries a credential is masked.
    static std::string MaskCredentials(const std::string& line);

private:
    void Reset();

    std::string m_expectedAccept;
    bool m_inHeaderBlock = false;
    bool m_switchingProtocols = false;
    bool m_upgradeValid = false;
    bool m_connectionValid = false;
    bool m_acceptValid = false;
    bool m_handshakeFailed = false;
    bool m_complete = false;
    int m_status = 0;
    boost::system::error_code m_statusError;
    std::vector<std::string> m_headerLines;
};

} // namespace Net
} // namespace Tavrin
