/*
 * Turns URL text into its parts and the parts back into text. Parse and IsValid both go through
 * TryParse, so they accept the same texts; Parse answers a refusal with an exception, IsValid with
 * false. The parser leaves port 0 when the text names none, and the constructor replaces that 0 by
 * the scheme's default.
 */
#include "Net/Http/HttpUri.h"

#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogAt.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <locale>
#include <regex>

namespace Tavrin {
namespace Net {
namespace {

struct ParsedUri
{
    std::string host;
    std::string path;
    std::string query;
    std::string fragment;
    std::uint32_t port = 0;
    bool secure = false;
};

bool EqualsIgnoringCase(const std::string& text, const char* expected)
{
    const std::ctype<char>& ctype = std::use_facet<std::ctype<char>>(std::locale());
    const std::string other(expected);
    // Equal lengths let the loop index both strings with one counter.
    if (text.size() != other.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (ctype.toupper(text[i]) != ctype.toupper(other[i]))
            return false;
    }
    return true;
}

// The regular expression engine recurses once per character: a longer text could
// exhaust the stack, and no URL the system handles comes near this.
const std::size_t MaxUriLength = 16384;

// The result is written only after the last check has passed, so a refused text leaves it
// untouched.
bool TryParse(const Utility::UriString& text, ParsedUri& result)
{
    if (text.size() > MaxUriLength)
        return false;
    static const std::regex pattern("^([^:/?#]+)://([^/?#:]+)(?::(\\d*))?(?:(/[^?#]*)(?:\\?([^#]+))?(?:#(.+))?)?$");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return false;
    const std::string scheme = match[1].str();
    if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https"))
        return false;
    const std::string host = match[2].str();
    // User information ("user@host") would make libcurl connect to what follows the
    // at sign while the host answered here names something else.
    if (host.find('@') != std::string::npos)
        return false;
    const std::string portText = match[3].str();
    std::int32_t port = 0;
    if (!portText.empty())
    {
        // The pattern admits digits of any count, so "99999999999" overflows the 32-bit integer
        // and lexical_cast throws; catching it here turns that into a refusal. "70000" converts
        // and is refused by the range check below.
        try
        {
            port = boost::lexical_cast<std::int32_t>(portText);
        }
        catch (const std::exception& e)
        {
            Utility::LogAt{Utility::LogLevel::Error}(e, "due to port=" + portText);
            return false;
        }
        if (port < 0 || port > 65535)
            return false;
    }
    result.host = host;
    result.path = match[4].str();
    result.query = match[5].str();
    result.fragment = match[6].str();
    result.port = static_cast<std::uint32_t>(port);
    result.secure = EqualsIgnoringCase(scheme, "https");
    return true;
}

} // namespace

HttpUri::HttpUri(const std::string& host, const std::string& path, const std::string& query,
                 const std::string& fragment, std::uint32_t port, bool secure)
    : m_host(host)
    , m_path(path)
    , m_query(query)
    , m_fragment(fragment)
    , m_port(port != 0 ? port : (secure ? 443 : 80))
    , m_secure(secure)
{
}

HttpUriPtr HttpUri::Parse(const Utility::UriString& text)
{
    ParsedUri parsed;
    if (!TryParse(text, parsed))
        Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);
    return boost::make_shared<HttpUri>(parsed.host, parsed.path, parsed.query, parsed.fragment, parsed.port,
                                       parsed.secure);
}

bool HttpUri::IsValid(const Utility::UriString& text)
{
    ParsedUri parsed;
    return TryParse(text, parsed);
}

std::string HttpUri::GetScheme() const
{
    return m_secure ? "https" : "http";
}

std::string HttpUri::GetPathQueryAndFragment() const
{
    std::string text = m_path.empty() ? "/" : m_path;
    if (!m_query.empty())
        text += "?" + m_query;
    if (!m_fragment.empty())
        text += "#" + m_fragment;
    return text;
}

Utility::UriString HttpUri::ToString() const
{
    std::string text = GetScheme() + "://" + m_host;
    if (m_port != (m_secure ? 443u : 80u))
        text += ":" + std::to_string(m_port);
    return text + GetPathQueryAndFragment();
}

} // namespace Net
} // namespace Tavrin
