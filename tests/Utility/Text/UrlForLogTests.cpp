/*
 * Checks on fixed URLs that the logged form ends before the first '?' or '#', whichever comes
 * first, so a '?' inside a fragment makes no difference and a URL with neither stays whole.
 */
#include "Utility/Text/UrlForLog.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::UrlForLog;

TEST(UrlForLog, KeepsSchemeHostPortAndPathOnly)
{
    struct Case
    {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"https://files.example:8443/a/b?sig=x&exp=1#frag", "https://files.example:8443/a/b"},
        {"http://h/a#only-a-fragment?not-a-query", "http://h/a"},
        {"http://h/?", "http://h/"},
        {"http://h", "http://h"},
        {"wss://edge/tavrin/edge/channel", "wss://edge/tavrin/edge/channel"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlForLog(c.url), c.logged) << c.url;
}
