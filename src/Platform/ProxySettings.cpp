/*
 * Works out which proxy, if any, a URL goes through. CopyProxiesForUrl splits the URL, asks the
 * caller's EnvironmentReader for the proxy variables in order of precedence, lets the no_proxy
 * list overrule what it found, and splits the proxy value with the same parser as the URL. The
 * helpers above it are pure text and address functions that share no state, so the result depends
 * on the arguments and on what the reader returns. RuleMatches holds the most intricate part,
 * telling addresses, prefixes, names and ports apart within one rule.
 */
#include "Platform/ProxySettings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Tavrin {
namespace Platform {

namespace {

std::string ToLower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 0x7f can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string ToUpper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// False for empty text and for signs or blanks. This is the precondition of ParseDecimal, which
// subtracts '0' without checking.
bool IsDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Saturates at INT64_MAX.
std::int64_t ParseDecimal(const std::string& digits)
{
    std::int64_t value = 0;
    for (char c : digits)
    {
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits and gives INT64_MAX exactly, while a digit 8
        // lowers the limit to ...579 and saturates.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

// Gives 0 to 15, or -1 for anything else; PercentDecode tests for the -1 before it combines two
// digits.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A '%' not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // The bound i + 2 < size lets both digits be read, so "%4" at the end is copied unchanged.
        // "%41" gives 4 * 16 + 1 = 65, the letter 'A', and the two digits are then skipped.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0)
        {
            result.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        }
        else
            result.push_back(text[i]);
    }
    return result;
}

// The has-flags tell an absent part from an empty one: "host:" has a port that is empty, "host"
// has none.
struct Authority
{
    std::string userInfo;
    bool hasUserInfo = false;
    std::string host; // without brackets
    std::string port; // the text after the host's ':'
    bool hasPort = false;
};

// [userinfo@]host[:port], host possibly a bracketed IPv6 address.
bool ParseAuthority(const std::string& text, Authority& authority)
{
    std::string rest = text;
    // The last '@' ends the user info, so a password may itself contain one: "a:b@c@host" gives
    // "a:b@c" and "host".
    const std::size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        authority.hasUserInfo = true;
        authority.userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    std::size_t hostEnd;
    if (!rest.empty() && rest[0] == '[')
    {
        // For "[::1]:8080" close is 4, the host is the three characters "::1", and hostEnd is 5,
        // the ':' before the port. After the bracket nothing but a ':' or the end is accepted.
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        authority.host = rest.substr(1, close - 1);
        hostEnd = close + 1;
        if (hostEnd < rest.size() && rest[hostEnd] != ':')
            return false;
    }
    else
    {
        // Without brackets the first ':' ends the host, which is why an IPv6 host has to be
        // bracketed here.
        hostEnd = rest.find(':');
        if (hostEnd == std::string::npos)
            hostEnd = rest.size();
        authority.host = rest.substr(0, hostEnd);
    }
    if (hostEnd < rest.size())
    {
        authority.hasPort = true;
        authority.port = rest.substr(hostEnd + 1);
    }
    return true;
}

// The scheme stays empty when the text had none, which CopyProxiesForUrl reads as http for a proxy
// value.
struct ParsedUrl
{
    std::string scheme; // lower case
    Authority authority;
};

// A letter first, then letters, digits, '+', '-' or '.'. It keeps ParseUrl from taking arbitrary
// text before a "://" as a scheme.
bool IsSchemeText(const std::string& scheme)
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// scheme://authority[/?#...]; the scheme is optional when requireScheme is false.
bool ParseUrl(const std::string& text, bool requireScheme, ParsedUrl& url)
{
    std::string rest = text;
    const std::size_t separator = rest.find("://");
    if (separator != std::string::npos && IsSchemeText(rest.substr(0, separator)))
    {
        url.scheme = ToLower(rest.substr(0, separator));
        rest = rest.substr(separator + 3);
    }
    else if (requireScheme)
        return false;
    const std::size_t end = rest.find_first_of("/?#");
    if (end != std::string::npos)
        rest = rest.substr(0, end);
    return ParseAuthority(rest, url.authority);
}

// The port that no_proxy rules are compared with when the URL gives none; schemes other than https
// and ftp count as port 80.
std::uint16_t DefaultPort(const std::string& scheme)
{
    if (scheme == "https")
        return 443;
    if (scheme == "ftp")
        return 21;
    return 80;
}

// An address with a prefix length, for the address rules of no_proxy.
struct Network
{
    int family = 0; // AF_INET or AF_INET6
    // Network byte order, as inet_pton writes it; an IPv4 address fills the first 4 bytes.
    unsigned char bytes[16] = {};
};

// Tries IPv4, then IPv6, and resolves no names. On failure family stays as it was.
bool ParseAddress(const std::string& text, Network& network)
{
    if (::inet_pton(AF_INET, text.c_str(), network.bytes) == 1)
    {
        network.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), network.bytes) == 1)
    {
        network.family = AF_INET6;
        return true;
    }
    return false;
}

// Compares the first bits from the highest bit of each byte down. For 20 bits that is two whole
// bytes and the top four bits of the third (masks 0x80 to 0x10). Zero bits match every address of
// the same family.
bool PrefixMatches(const Network& network, unsigned bits, const Network& address)
{
    if (network.family != address.family)
        return false;
    const unsigned total = network.family == AF_INET ? 32 : 128;
    if (bits > total)
        return false;
    for (unsigned i = 0; i < bits; ++i)
    {
        const int mask = 0x80 >> (i % 8);
        if ((network.bytes[i / 8] & mask) != (address.bytes[i / 8] & mask))
            return false;
    }
    return true;
}

// One no_proxy rule against the URL's host (lower case, no brackets) and port.
bool RuleMatches(std::string rule, const std::string& host, std::uint32_t port)
{
    if (rule == "*")
        return true;
    // An optional port: "name:port", "a.b.c.d:port", "[v6]:port". A bare IPv6
    // address holds several colons and no port.
    bool hasPort = false;
    std::uint32_t rulePort = 0;
    if (!rule.empty() && rule[0] == '[')
    {
        // Both bracket forms end up as "address/bits": "[fd00::/8]" has the prefix inside already,
        // and "[fd00::]/8" gets it appended from behind the bracket.
        const std::size_t close = rule.find(']');
        if (close == std::string::npos)
            return false;
        std::string after = rule.substr(close + 1);
        std::string inside = rule.substr(1, close - 1);
        const std::size_t slash = after.find('/');
        std::string prefix;
        if (slash != std::string::npos)
        {
            // "[v6]/bits:port" is not a form; "[v6/bits]" or "[v6]/bits" are read.
            prefix = after.substr(slash);
            after = after.substr(0, slash);
        }
        if (!after.empty())
        {
            if (after[0] != ':' || !IsDigits(after.substr(1)))
                return false;
            hasPort = true;
            // Capped before the narrowing cast, or 4294967376 would wrap round to port 80.
            rulePort = static_cast<std::uint32_t>(std::min<std::int64_t>(ParseDecimal(after.substr(1)), 0x7fffffff));
        }
        rule = inside + prefix;
    }
    else
    {
        const std::size_t colon = rule.find(':');
        // Exactly one ':' means a port follows; "::1" has two and stays whole as an address.
        if (colon != std::string::npos && rule.find(':', colon + 1) == std::string::npos)
        {
            const std::string portText = rule.substr(colon + 1);
            if (!IsDigits(portText))
                return false;
            hasPort = true;
            rulePort = static_cast<std::uint32_t>(std::min<std::int64_t>(ParseDecimal(portText), 0x7fffffff));
            rule = rule.substr(0, colon);
        }
    }
    if (hasPort && rulePort != port)
        return false;
    if (rule.empty())
        return false;

    // An address rule, with or without a prefix length.
    std::string addressText = rule;
    // -1 means no prefix length was given, so the whole address has to match.
    int bits = -1;
    const std::size_t slash = rule.find('/');
    if (slash != std::string::npos)
    {
        const std::string bitsText = rule.substr(slash + 1);
        // At most three digits, so the value fits an int; PrefixMatches then refuses lengths over
        // 32 or 128.
        if (!IsDigits(bitsText) || bitsText.size() > 3)
            return false;
        bits = static_cast<int>(ParseDecimal(bitsText));
        addressText = rule.substr(0, slash);
    }
    Network network;
    if (ParseAddress(addressText, network))
    {
        Network address;
        if (!ParseAddress(host, address))
            return false;
        const unsigned total = network.family == AF_INET ? 32 : 128;
        return PrefixMatches(network, bits < 0 ? total : static_cast<unsigned>(bits), address);
    }
    if (slash != std::string::npos)
        return false;

    // A name: the host itself or any name below it.
    std::string name = ToLower(rule);
    // The leading dot makes no difference, so ".example.com" also matches example.com itself. One
    // trailing dot is dropped from both sides below, so "example.com." equals "example.com".
    if (name[0] == '.')
        name.erase(0, 1);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return false;
    std::string target = host;
    if (!target.empty() && target.back() == '.')
        target.pop_back();
    if (target == name)
        return true;
    return target.size() > name.size() && target.compare(target.size() - name.size(), name.size(), name) == 0 &&
           target[target.size() - name.size() - 1] == '.';
}

bool NoProxyMatches(const std::string& list, const std::string& host, std::uint32_t port)
{
    std::size_t i = 0;
    while (i < list.size())
    {
        while (i < list.size() && (list[i] == ',' || std::isspace(static_cast<unsigned char>(list[i]))))
            ++i;
        std::size_t end = i;
        while (end < list.size() && list[end] != ',' && !std::isspace(static_cast<unsigned char>(list[end])))
            ++end;
        // end equals i when only separators were left at the end of the list; no empty rule is
        // passed on.
        if (end > i && RuleMatches(list.substr(i, end - i), host, port))
            return true;
        i = end;
    }
    return false;
}

// Stops at the first name that is set, even to empty text, so with the process environment an
// empty no_proxy hides NO_PROXY.
bool ReadFirst(const EnvironmentReader& environment, const std::vector<std::string>& names, std::string& value)
{
    for (const std::string& name : names)
        if (environment(name, value))
            return true;
    return false;
}

} // namespace

EnvironmentReader ProcessEnvironment()
{
    return [](const std::string& name, std::string& value) {
        const char* text = std::getenv(name.c_str());
        if (text == nullptr)
            return false;
        // Copied at once, because a later change to the environment may invalidate getenv's
        // pointer. When the variable is not set, value is left alone.
        value = text;
        return true;
    };
}

bool CopyProxiesForUrl(const std::string& url, const EnvironmentReader& environment, std::vector<ProxyEntry>& entries)
{
    // Cleared before the first return, so a false result leaves no entries from an earlier call.
    entries.clear();
    ParsedUrl target;
    if (!ParseUrl(url, true, target) || target.authority.host.empty())
        return false;
    const std::string host = ToLower(target.authority.host);
    std::uint32_t port = DefaultPort(target.scheme);
    // An empty or non-numeric port in the URL leaves the scheme's default in place.
    if (target.authority.hasPort && IsDigits(target.authority.port))
        port = static_cast<std::uint32_t>(std::min<std::int64_t>(ParseDecimal(target.authority.port), 0x7fffffff));

    // For https the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY.
    std::vector<std::string> names{target.scheme + "_proxy"};
    if (target.scheme != "http")
        names.push_back(ToUpper(target.scheme) + "_PROXY");
    names.push_back("all_proxy");
    names.push_back("ALL_PROXY");
    std::string proxyText;
    // An empty variable counts as not set, as curl takes it.
    bool found = false;
    for (const std::string& name : names)
        if (environment(name, proxyText) && !proxyText.empty())
        {
            found = true;
            break;
        }
    if (!found)
        return true;

    // Read only once a proxy was found: without one the answer is an empty list, not an entry of
    // type None.
    std::string noProxy;
    if (ReadFirst(environment, {"no_proxy", "NO_PROXY"}, noProxy) && NoProxyMatches(noProxy, host, port))
    {
        entries.push_back(ProxyEntry());
        return true;
    }

    ProxyEntry entry;
    ParsedUrl proxy;
    // With the scheme optional, this fails on a malformed bracketed host. The caller still gets an
    // entry, without a host, and so can tell this from having no proxy.
    if (!ParseUrl(proxyText, false, proxy))
    {
        entry.type = ProxyType::Other;
        entries.push_back(entry);
        return true;
    }
    // The proxy's own scheme decides whether it can be described at all; the URL's scheme then
    // chooses between Http and Https.
    const bool httpProxy = proxy.scheme.empty() || proxy.scheme == "http";
    if (!httpProxy || (target.scheme != "http" && target.scheme != "https"))
        entry.type = ProxyType::Other;
    else
        entry.type = target.scheme == "https" ? ProxyType::Https : ProxyType::Http;
    entry.hasHost = true;
    entry.host = proxy.authority.host;
    // "host" and "host:" both get 1080. A port that is not a number leaves hasPort false, and a
    // number is kept as written, so 70000 stays 70000.
    if (!proxy.authority.hasPort || proxy.authority.port.empty())
    {
        entry.hasPort = true;
        entry.port = 1080;
    }
    else if (IsDigits(proxy.authority.port))
    {
        entry.hasPort = true;
        entry.port = ParseDecimal(proxy.authority.port);
    }
    if (proxy.authority.hasUserInfo)
    {
        const std::string& userInfo = proxy.authority.userInfo;
        // Split before decoding, so an encoded colon stays in its part: "a%3Ab:c" gives the user
        // "a:b" and the password "c". "user:" yields a password that is present but empty.
        const std::size_t colon = userInfo.find(':');
        entry.hasUserName = true;
        entry.userName = PercentDecode(userInfo.substr(0, colon));
        if (colon != std::string::npos)
        {
            entry.hasPassword = true;
            entry.password = PercentDecode(userInfo.substr(colon + 1));
        }
    }
    entries.push_back(entry);
    return true;
}

} // namespace Platform
} // namespace Tavrin
