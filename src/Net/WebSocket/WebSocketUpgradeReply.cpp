/*
 * Judges an HTTP reply line by line and keeps the verdict in flags. Outside a header block
 * HandleLine reacts only to a status line or a blank line; inside one it picks the check by header
 * name. A check sets its own valid flag or the shared failure flag, and a failure stands until the
 * next status line resets the block. Succeeded and GetError only read these flags, so their
 * answers are settled once IsComplete is true.
 */
#include "Net/WebSocket/WebSocketUpgradeReply.h"

#include "Net/Http/ErrorCategoryHttpStatus.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>

#include <cerrno>

namespace Tavrin {
namespace Net {

namespace {

const boost::regex& StatusPattern()
{
    // The space after the status code is required but the reason may be empty: "HTTP/1.1 101 "
    // with its CR LF matches, and without that space it does not.
    static const boost::regex pattern("^HTTP/(\\d+)\\.(\\d+) (\\d\\d\\d) ([^\\x00-\\x08\\x0A-\\x1F\\x7F]*)\\x0D\\x0A$",
                                      boost::regex::perl | boost::regex::icase);
    return pattern;
}

const boost::regex& UpgradePattern()
{
    // Each listed value has to be Websocket, in any letter case, so "Upgrade: websocket, h2c" does
    // not match.
    static const boost::regex pattern("^Upgrade:[\\x09\\x20]*Websocket(?:[\\x09\\x20]*,[\\x09\\x20]*Websocket)*\\x0D\\x0A$",
                                      boost::regex::perl | boost::regex::icase);
    return pattern;
}

const boost::regex& ConnectionPattern()
{
    // Group 1 is the first token, group 2 the rest with its leading comma: "keep-alive, Upgrade"
    // gives "keep-alive" and ", Upgrade".
    static const boost::regex pattern(
        "^Connection:[\\x09\\x20]*([0-9A-Za-z!#$%&'*+\\-.\\^_|`~]+)((?:[\\x09\\x20]*,[\\x09\\x20]*[0-9A-Za-z!#$%&'*+\\-."
        "\\^_|`~]+)*)\\x0D\\x0A$",
        boost::regex::perl | boost::regex::icase);
    return pattern;
}

const boost::regex& AcceptPattern()
{
    static const boost::regex pattern("^Sec-WebSocket-Accept:[\\x09\\x20]*([0-9A-Za-z+/=]+)\\x0D\\x0A$",
                                      boost::regex::perl | boost::regex::icase);
    return pattern;
}

bool StartsWith(const std::string& line, const char* prefix)
{
    return boost::algorithm::istarts_with(line, prefix);
}

} // namespace

WebSocketUpgradeReply::WebSocketUpgradeReply(const std::string& expectedAccept) : m_expectedAccept(expectedAccept)
{
}

void WebSocketUpgradeReply::Reset()
{
    // m_complete is left alone: HandleLine returns early once it is set, so it is still false
    // whenever this runs.
    m_inHeaderBlock = m_switchingProtocols = m_upgradeValid = m_connectionValid = m_acceptValid = false;
    m_handshakeFailed = false;
    m_status = 0;
    m_statusError = boost::system::error_code();
    m_headerLines.clear();
}

void WebSocketUpgradeReply::HandleLine(const std::string& line)
{
    if (m_complete)
        return;
    const bool blank = line == "\r\n" || line == "\n";
    if (!m_inHeaderBlock)
    {
        boost::smatch match;
        if (boost::regex_match(line, match, StatusPattern()))
        {
            // Has to come before the assignments below, which it would wipe. It also empties
            // m_headerLines, so this status line becomes the first one stored.
            Reset();
            m_inHeaderBlock = true;
            // The pattern admits exactly three digits here, so std::stoi can neither throw nor
            // overflow.
            m_status = std::stoi(match[3].str());
            if (m_status == 101)
                m_switchingProtocols = true;
            if (m_status >= 400 && m_status <= 599)
            {
                m_statusError = ErrorCategoryHttpStatus::MakeErrorCode(m_status);
                m_handshakeFailed = true;
            }
        }
        else if (blank)
            m_complete = true;
    }
    else if (StartsWith(line, "Upgrade:"))
    {
        if (boost::regex_match(line, UpgradePattern()))
            m_upgradeValid = true;
        else
            m_handshakeFailed = true;
    }
    else if (StartsWith(line, "Connection:"))
    {
        boost::smatch match;
        if (!boost::regex_match(line, match, ConnectionPattern()))
            m_handshakeFailed = true;
        else
        {
            std::vector<std::string> tokens;
            const std::string rest = match[2].str();
            // The leading comma of the rest yields an empty token, which matches nothing. A list
            // without Upgrade sets no failure, but m_connectionValid then stays false unless
            // another Connection line supplies it.
            boost::algorithm::split(tokens, rest, [](char c) { return c == ','; });
            tokens.push_back(match[1].str());
            for (std::string& token : tokens)
            {
                boost::algorithm::trim_if(token, [](char c) { return c == ' ' || c == '\t'; });
                if (boost::algorithm::iequals(token, "Upgrade"))
                    m_connectionValid = true;
            }
        }
    }
    else if (StartsWith(line, "Sec-WebSocket-Accept:"))
    {
        boost::smatch match;
        // The accept value is compared with case intact, unlike the header name.
        if (boost::regex_match(line, match, AcceptPattern()) && match[1].str() == m_expectedAccept)
            m_acceptValid = true;
        else
            m_handshakeFailed = true;
    }
    else if (StartsWith(line, "Sec-WebSocket-Extensions:") || StartsWith(line, "Sec-WebSocket-Protocol:"))
        m_handshakeFailed = true;
    else if (blank)
    {
        // After a 100 block the reader waits here for another status line, so 100 followed by 101
        // is decided by the 101 block alone.
        m_inHeaderBlock = false;
        // Only 101 or a final status ends the reply; another 1xx block is interim.
        if (m_status == 101 || m_status < 100 || m_status > 199)
            m_complete = true;
    }
    m_headerLines.push_back(line);
}

bool WebSocketUpgradeReply::Succeeded() const
{
    // The failure flag outweighs the valid ones: a correct 101 block that also has a
    // Sec-WebSocket-Protocol line does not succeed.
    return m_switchingProtocols && m_upgradeValid && m_connectionValid && m_acceptValid && !m_handshakeFailed;
}

boost::system::error_code WebSocketUpgradeReply::GetError() const
{
    if (Succeeded())
        return boost::system::error_code();
    // A 404 is reported as its own status, whereas a 302, or a 101 with a wrong accept value,
    // falls through to EBADMSG.
    if (m_statusError)
        return m_statusError;
    return boost::system::error_code(EBADMSG, boost::system::generic_category());
}

std::string WebSocketUpgradeReply::MaskCredentials(const std::string& line)
{
    static const char* const secretHeaders[] = {"x-tavrin-endpoint-key:", "x-tavrin-relay-key:", "x-tavrin-relay-id:",
                                                "Authorization:",
                                                "Proxy-Authorization:", "Cookie:"};
    for (const char* header : secretHeaders)
    {
        // The name is cut from the line itself, keeping its spelling, and the line ending goes
        // with the value: "cookie: a=b" becomes "cookie: ***".
        if (StartsWith(line, header))
            return line.substr(0, std::char_traits<char>::length(header)) + " ***";
    }
    return line;
}

} // namespace Net
} // namespace Tavrin
