/*
 * Checks which proxy CopyProxiesForUrl picks for a URL when the environment is a plain map instead
 * of the real one. Reader turns the map into the callback that the lookup asks for variables,
 * Lookup runs it and expects success, and Describe shortens the result to a string that the tables
 * can compare. Credentials and refused URLs are checked on the entries and the return value
 * directly.
 */
#include "Platform/ProxySettings.h"

#include <gtest/gtest.h>

#include <map>

using Tavrin::Platform::CopyProxiesForUrl;
using Tavrin::Platform::ProxyEntry;
using Tavrin::Platform::ProxyType;

namespace {

typedef std::map<std::string, std::string> Variables;

Tavrin::Platform::EnvironmentReader Reader(const Variables& variables)
{
    // The lambda holds its own copy of the map, so the reader does not depend on the caller's
    // temporary. A variable set to an empty string is still reported as found; passing over it is
    // left to the lookup.
    return [variables](const std::string& name, std::string& value) {
        const auto it = variables.find(name);
        if (it == variables.end())
            return false;
        value = it->second;
        return true;
    };
}

std::vector<ProxyEntry> Lookup(const std::string& url, const Variables& variables)
{
    std::vector<ProxyEntry> entries;
    // Finding no proxy, or an exempt host, is still a success; only a URL that cannot be used
    // gives false.
    EXPECT_TRUE(CopyProxiesForUrl(url, Reader(variables), entries)) << url;
    return entries;
}

// "direct" for a None entry, "none" for no entry, else "type host:port".
std::string Describe(const std::vector<ProxyEntry>& entries)
{
    if (entries.empty())
        return "none";
    // Only the first entry is described, so further ones would go unnoticed here.
    const ProxyEntry& e = entries[0];
    if (e.type == ProxyType::None)
        return "direct";
    const char* type = e.type == ProxyType::Http ? "http" : e.type == ProxyType::Https ? "https" : "other";
    return std::string(type) + " " + e.host + ":" + (e.hasPort ? std::to_string(e.port) : "-");
}

} // namespace

TEST(ProxySettings, VariablesAreChosenAsCurlChoosesThem)
{
    struct Case
    {
        const char* url;
        Variables variables;
        const char* expected;
    } cases[] = {
        {"http://h/", {}, "none"},
        {"http://h/", {{"http_proxy", "p:1"}}, "http p:1"},
        // An upper-case HTTP_PROXY is not read (it may come from a CGI "Proxy:" header).
        {"http://h/", {{"HTTP_PROXY", "p:1"}}, "none"},
        {"https://h/", {{"HTTPS_PROXY", "p:2"}}, "https p:2"},
        {"https://h/", {{"https_proxy", "p:2"}, {"HTTPS_PROXY", "q:3"}}, "https p:2"},
        {"https://h/", {{"http_proxy", "p:1"}}, "none"},
        {"https://h/", {{"ALL_PROXY", "a:4"}}, "https a:4"},
        {"http://h/", {{"all_proxy", "a:4"}, {"ALL_PROXY", "b:5"}}, "http a:4"},
        {"http://h/", {{"http_proxy", ""}, {"all_proxy", "a:4"}}, "http a:4"},
        // Without a port curl takes 1080.
        {"http://h/", {{"http_proxy", "http://p"}}, "http p:1080"},
        {"http://h/", {{"http_proxy", "socks5://p:9"}}, "other p:9"},
        {"http://h/", {{"http_proxy", "http://[::1]:3128/"}}, "http ::1:3128"},
        {"ftp://h/", {{"ftp_proxy", "p:1"}}, "other p:1"},
        {"http://h/", {{"http_proxy", "p:99999999999999999999999"}}, "http p:9223372036854775807"},
        {"http://h/", {{"http_proxy", "p:x"}}, "http p:-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Describe(Lookup(c.url, c.variables))) << c.url;
}

// A name in no_proxy covers the host itself and its subdomains, but not a host that merely ends in
// the same letters, such as badexample.com. Case and a final dot do not matter, and commas, spaces
// and tabs all separate entries.
TEST(ProxySettings, NoProxyRules)
{
    struct Case
    {
        const char* url;
        const char* noProxy;
        bool exempt;
    } cases[] = {
        {"http://a.example.com/", "*", true},
        {"http://example.com/", "example.com", true},
        {"http://a.example.com/", "example.com", true},
        {"http://a.example.com/", ".example.com", true},
        {"http://Example.COM./", "example.com", true},
        {"http://badexample.com/", "example.com", false},
        {"http://example.com.evil/", "example.com", false},
        {"http://h/", "a, b ,h", true},
        {"http://h/", "a b\th", true},
        {"http://h:8080/", "h:8080", true},
        {"http://h/", "h:8080", false},
        {"https://h/", "h:443", true},
        {"http://10.1.2.3/", "10.0.0.0/8", true},
        {"http://11.1.2.3/", "10.0.0.0/8", false},
        {"http://10.1.2.3/", "10.1.2.3", true},
        {"http://[fd00::5]/", "fd00::/8", true},
        {"http://[fd00::5]:81/", "[fd00::5]:81", true},
        {"http://[fd00::5]/", "[fd00::5]:81", false},
        {"http://h/", "", false},
        {"http://h/", ",,", false},
    };
    for (const Case& c : cases)
    {
        const std::vector<ProxyEntry> entries = Lookup(c.url, {{"all_proxy", "p:1"}, {"no_proxy", c.noProxy}});
        EXPECT_EQ(c.exempt ? "direct" : "http p:1", Describe(entries)) << c.url << " / " << c.noProxy;
    }
    // Unlike HTTP_PROXY, the upper-case NO_PROXY is read.
    EXPECT_EQ("direct", Describe(Lookup("http://h/", {{"http_proxy", "p:1"}, {"NO_PROXY", "h"}})));
}

TEST(ProxySettings, CredentialsArePercentDecoded)
{
    // The encoded characters must not act as separators: %40 is part of the name and not the @
    // before the host, and %3A is part of the password.
    const std::vector<ProxyEntry> entries = Lookup("http://h/", {{"http_proxy", "http://us%40er:p%3Aw@p:3128"}});
    ASSERT_EQ(1u, entries.size());
    EXPECT_TRUE(entries[0].hasUserName);
    EXPECT_EQ("us@er", entries[0].userName);
    EXPECT_TRUE(entries[0].hasPassword);
    EXPECT_EQ("p:w", entries[0].password);
    const std::vector<ProxyEntry> userOnly = Lookup("http://h/", {{"http_proxy", "user@p:3128"}});
    // A name without a colon has no password at all, which is not the same as an empty one.
    EXPECT_TRUE(userOnly[0].hasUserName);
    EXPECT_FALSE(userOnly[0].hasPassword);
}

TEST(ProxySettings, TextThatIsNotAUrlIsRefused)
{
    std::vector<ProxyEntry> entries;
    // A proxy is set, so the refusal is due to the URL and not to a lack of proxies.
    for (const char* url : {"", "not a url", "http://", "://h/", "h/path"})
        EXPECT_FALSE(CopyProxiesForUrl(url, Reader({{"all_proxy", "p:1"}}), entries)) << url;
}
