/*
 * Pins down which texts HttpUri accepts, how it splits them and how it writes them back. IsValid()
 * and Parse() are checked side by side: what the first refuses, the second must answer with a
 * FormatException. The log capture shows which refusals leave a line behind.
 */
#include "Net/Http/HttpUri.h"

#include "Support/ProcessLogCapture.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <algorithm>

using Tavrin::Net::HttpUri;
using Tavrin::Net::HttpUriPtr;

TEST(HttpUri, ParsesEveryPart)
{
    struct Case
    {
        const char* text;
        const char* host;
        const char* path;
        const char* query;
        const char* fragment;
        std::uint32_t port;
        bool secure;
        const char* textForm;
    };
    // A missing, empty or zero port becomes the scheme's default, 80 or 443, and textForm leaves a
    // default port out. So 443 disappears from an https address but stays in an http one, and
    // 00080 reads as 80. An empty path stays empty in GetPath() but is written as "/".
    const Case cases[] = {
        {"https://h", "h", "", "", "", 443, true, "https://h/"},
        {"http://h:8080/a/b?x=1&y=2#top", "h", "/a/b", "x=1&y=2", "top", 8080, false, "http://h:8080/a/b?x=1&y=2#top"},
        {"HTTPS://h/p", "h", "/p", "", "", 443, true, "https://h/p"},
        {"hTtP://h/p", "h", "/p", "", "", 80, false, "http://h/p"},
        {"http://h:/p", "h", "/p", "", "", 80, false, "http://h/p"},
        {"http://h:0/p", "h", "/p", "", "", 80, false, "http://h/p"},
        {"http://h:00080/p", "h", "/p", "", "", 80, false, "http://h/p"},
        {"https://h:65535/", "h", "/", "", "", 65535, true, "https://h:65535/"},
        {"http://h/?q", "h", "/", "q", "", 80, false, "http://h/?q"},
        {"http://h:443/", "h", "/", "", "", 443, false, "http://h:443/"},
        {"https://h:443/", "h", "/", "", "", 443, true, "https://h/"},
        {"http://127.0.0.1:81/x#f", "127.0.0.1", "/x", "", "f", 81, false, "http://127.0.0.1:81/x#f"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(HttpUri::IsValid(c.text));
        const HttpUriPtr uri = HttpUri::Parse(c.text);
        EXPECT_EQ(uri->GetHost(), c.host);
        EXPECT_EQ(uri->GetPath(), c.path);
        EXPECT_EQ(uri->GetQuery(), c.query);
        EXPECT_EQ(uri->GetFragment(), c.fragment);
        EXPECT_EQ(uri->GetPort(), c.port);
        EXPECT_EQ(uri->IsSecure(), c.secure);
        EXPECT_EQ(uri->GetScheme(), c.secure ? "https" : "http");
        EXPECT_EQ(uri->ToString(), c.textForm);
    }
}

TEST(HttpUri, RefusesWhatIsNotAnHttpUrl)
{
    // Near misses of the accepted form: a query or fragment needs a path before it and at least
    // one character, and the port must be digits up to 65535.
    const char* const texts[] = {
        "ftp://h/", "ws://h/", "h/path", "http:/h/", "http://", "http://h?q", "http://h#f", "http://h/p?",
        "http://h/p#", "http://h:65536/", "http://[::1]/", "http://user:pw@h/", "http://h:8o/", "",
    };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(HttpUri::IsValid(text));
        EXPECT_THROW(HttpUri::Parse(text), Tavrin::Utility::FormatException);
    }
}

TEST(HttpUri, UserInformationInAuthorityIsRefused)
{
    // libcurl would connect to the host after the at sign, while GetHost() would name
    // "user@trusted.example".
    EXPECT_FALSE(HttpUri::IsValid("http://user@evil.example/"));
    EXPECT_FALSE(HttpUri::IsValid("https://trusted.example@evil.example:443/x"));
}

TEST(HttpUri, OverlongTextIsRefusedWithoutCrashing)
{
    // 4 MiB of path characters that would be valid in a short address; the call must return false
    // rather than exhaust the stack or throw.
    const std::string text = "http://h/" + std::string(4 * 1024 * 1024, 'a');
    EXPECT_FALSE(HttpUri::IsValid(text));
}

TEST(HttpUri, PortConversionFailureIsLogged)
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    // 123456789012 does not fit in 32 bits, so the conversion itself fails and is logged. 65536
    // below converts and is refused for its range alone, without a new line.
    EXPECT_FALSE(HttpUri::IsValid("http://h:123456789012/"));
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("E due to port=123456789012", 0) == 0;
    }));
    const std::size_t before = log.Lines().size();
    EXPECT_FALSE(HttpUri::IsValid("http://h:65536/"));
    EXPECT_EQ(log.Lines().size(), before);
}

TEST(HttpUri, BuiltFromPartsDefaultsThePort)
{
    EXPECT_EQ(HttpUri("h", "", "", "", 0, false).GetPort(), 80u);
    EXPECT_EQ(HttpUri("h", "", "", "", 0, true).GetPort(), 443u);
    // An empty path is filled in as "/", and the separators "?" and "#" are added here, since the
    // parts are given without them.
    EXPECT_EQ(HttpUri("h", "", "q", "f", 0, true).GetPathQueryAndFragment(), "/?q#f");
}
