/*
 * Builds WebSocketUri objects from host, path, query, port and secure flag and checks what the
 * getters and the text form give back. Each table row makes one object, and its two expected
 * strings show how an empty path, a query and a port that is not the default are written.
 */
#include "Net/WebSocket/WebSocketUri.h"

#include <gtest/gtest.h>

using Tavrin::Net::WebSocketUri;

TEST(WebSocketUri, PortZeroBecomesTheSchemeDefault)
{
    // Port 0 means that none was given, so the secure flag picks 443 or 80, while an explicit port
    // such as 8080 is kept.
    EXPECT_EQ(WebSocketUri("h", "/", "", 0, true).GetPort(), 443u);
    EXPECT_EQ(WebSocketUri("h", "/", "", 0, false).GetPort(), 80u);
    EXPECT_EQ(WebSocketUri("h", "/", "", 8080, true).GetPort(), 8080u);
}

TEST(WebSocketUri, TextForm)
{
    struct Case
    {
        const char* host;
        const char* path;
        const char* query;
        std::uint32_t port;
        bool secure;
        const char* text;
        const char* pathAndQuery;
    };
    const Case cases[] = {
        {"edge.example", "/tavrin/edge/channel", "", 443, true, "wss://edge.example/tavrin/edge/channel",
         "/tavrin/edge/channel"},
        {"edge.example", "/tavrin/edge/channel", "", 0, true, "wss://edge.example/tavrin/edge/channel",
         "/tavrin/edge/channel"},
        {"edge.example", "/tavrin/edge/channel", "", 8443, true, "wss://edge.example:8443/tavrin/edge/channel",
         "/tavrin/edge/channel"},
        {"h", "", "", 80, false, "ws://h/", "/"},
        {"h", "", "a=b", 0, false, "ws://h/?a=b", "/?a=b"},
        {"h", "/p", "q", 443, false, "ws://h:443/p?q", "/p?q"},
        {"h", "/p", "", 80, true, "wss://h:80/p", "/p"},
        {"127.0.0.1", "/x", "", 65535, true, "wss://127.0.0.1:65535/x", "/x"},
    };
    for (const Case& c : cases)
    {
        const WebSocketUri uri(c.host, c.path, c.query, c.port, c.secure);
        EXPECT_EQ(uri.ToString(), c.text);
        EXPECT_EQ(uri.GetPathAndQuery(), c.pathAndQuery) << c.text;
        EXPECT_EQ(uri.GetScheme(), c.secure ? "wss" : "ws") << c.text;
        EXPECT_EQ(uri.GetHost(), c.host);
        EXPECT_EQ(uri.IsSecure(), c.secure);
    }
}
