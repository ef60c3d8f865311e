/*
 * Feeds HTTP reply lines one at a time to the parser of a WebSocket opening reply and checks when
 * it calls the reply complete, whether it accepts it and which error it reports. Good builds an
 * acceptable set of header lines with chosen ones swapped, With appends an extra line and the
 * closing blank line, and Feed runs the result through a fresh parser. The blank line matters
 * because the verdict is reached there. A last test covers the masking of credentials in request
 * lines meant for the log.
 */
#include "Net/WebSocket/WebSocketUpgradeReply.h"

#include "Net/Http/ErrorCategoryHttpStatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using Tavrin::Net::ErrorCategoryHttpStatus;
using Tavrin::Net::WebSocketUpgradeReply;

namespace {

// The accept value of RFC 6455's example key.
const char* const Accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
// Error codes compare by value and category, so a refusal has to carry EBADMSG in the generic
// category to match.
const boost::system::error_code BadMessage(EBADMSG, boost::system::generic_category());

// Lines go in with their CRLF still attached, as the parser is expected to keep them that way.
WebSocketUpgradeReply Feed(const std::vector<std::string>& lines)
{
    WebSocketUpgradeReply reply(Accept);
    for (const std::string& line : lines)
        reply.HandleLine(line);
    return reply;
}

// Replacements go by position, and an empty string keeps the default: {"", "", "Connection:
// keep-alive\r\n"} changes the third line alone. Entries beyond the fourth are ignored.
std::vector<std::string> Good(const std::vector<std::string>& replace = {})
{
    std::vector<std::string> lines = {"HTTP/1.1 101 Switching Protocols\r\n", "Upgrade: WebSocket\r\n",
                                      "Connection: Upgrade\r\n", std::string("Sec-WebSocket-Accept: ") + Accept + "\r\n"};
    for (std::size_t i = 0; i < replace.size() && i < lines.size(); ++i)
        if (!replace[i].empty())
            lines[i] = replace[i];
    return lines;
}

std::vector<std::string> With(std::vector<std::string> lines, const std::string& extra)
{
    if (!extra.empty())
        lines.push_back(extra);
    // Without this line the header block stays open and the reply does not complete.
    lines.push_back("\r\n");
    return lines;
}

} // namespace

TEST(WebSocketUpgradeReplyTest, TheFiveLineReplySucceedsWithItsLinesKept)
{
    const WebSocketUpgradeReply reply = Feed(With(Good(), ""));
    EXPECT_TRUE(reply.IsComplete());
    EXPECT_TRUE(reply.Succeeded());
    EXPECT_FALSE(reply.GetError());
    // Four header lines plus the blank one, which is kept as well.
    ASSERT_EQ(reply.GetHeaderLines().size(), 5u);
    EXPECT_EQ(reply.GetHeaderLines().front(), "HTTP/1.1 101 Switching Protocols\r\n");
    EXPECT_EQ(reply.GetHeaderLines().back(), "\r\n");
}

TEST(WebSocketUpgradeReplyTest, EachLineRuleDecidesAsTheHandshakeRequires)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
        bool succeeds;
    };
    const std::string accept = std::string("Sec-WebSocket-Accept: ") + Accept + "\r\n";
    // The cases fix how strictly each part is compared. Connection needs an upgrade token
    // somewhere in its list, while a foreign token in Upgrade is enough to refuse. Names and
    // tokens ignore case, but the accept value does not. The blank after 101 is required even when
    // no reason text follows it.
    const Case cases[] = {
        {"keep-alive and Upgrade, no blanks", With(Good({"", "", "Connection: keep-alive,Upgrade\r\n"}), ""), true},
        {"keep-alive and Upgrade, tabs and blanks",
         With(Good({"", "", "Connection: keep-alive \t,\t  upgrade\r\n"}), ""), true},
        {"keep-alive alone", With(Good({"", "", "Connection: keep-alive\r\n"}), ""), false},
        {"websocket twice", With(Good({"", "Upgrade: websocket, websocket\r\n"}), ""), true},
        {"another protocol", With(Good({"", "Upgrade: websocket, h2c\r\n"}), ""), false},
        {"accept in other case",
         With(Good({"", "", "", "Sec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO=\r\n"}), ""), false},
        {"protocol line", With(Good(), "Sec-WebSocket-Protocol: chat\r\n"), false},
        {"extensions line", With(Good(), "Sec-WebSocket-Extensions: permessage-deflate\r\n"), false},
        {"no reason text", With(Good({"HTTP/1.1 101 \r\n"}), ""), true},
        {"no blank after the code", With(Good({"HTTP/1.1 101\r\n"}), ""), false},
        {"status 200", With(Good({"HTTP/1.1 200 OK\r\n"}), ""), false},
        {"status 302", With(Good({"HTTP/1.1 302 Found\r\n"}), ""), false},
        {"no accept line", With({"HTTP/1.1 101 OK\r\n", "Upgrade: websocket\r\n", "Connection: Upgrade\r\n"}, ""),
         false},
        {"header names in any case", With({"http/1.1 101 x\r\n", "UPGRADE: websocket\r\n", "connection: upgrade\r\n",
                                           "sec-websocket-accept: " + std::string(Accept) + "\r\n"},
                                          ""),
         true},
    };
    for (const Case& c : cases)
    {
        const WebSocketUpgradeReply reply = Feed(c.lines);
        EXPECT_EQ(reply.Succeeded(), c.succeeds) << c.name;
        // Refusals here share one error, statuses 200 and 302 included; only the 400 to 599 range
        // tested below gets an error of its own.
        EXPECT_EQ(reply.GetError(), c.succeeds ? boost::system::error_code() : BadMessage) << c.name;
    }
}

TEST(WebSocketUpgradeReplyTest, StatusFrom400To599IsTheHttpStatusError)
{
    // 400 and 599 are the two ends of the range, so an off-by-one at either limit shows.
    for (int status : {400, 404, 503, 599})
    {
        const WebSocketUpgradeReply reply =
            Feed({"HTTP/1.1 " + std::to_string(status) + " No\r\n", "Content-Length: 0\r\n", "\r\n"});
        EXPECT_TRUE(reply.IsComplete());
        EXPECT_EQ(reply.GetError(), ErrorCategoryHttpStatus::MakeErrorCode(status)) << status;
    }
}

TEST(WebSocketUpgradeReplyTest, OnlyTheLastHeaderBlockDecidesAndInterimBlocksDoNotEndTheReply)
{
    std::vector<std::string> lines = {"HTTP/1.1 100 Continue\r\n", "\r\n"};
    // One parser takes both blocks, so its state can be checked between them; Feed would start a
    // new one for each.
    WebSocketUpgradeReply reply(Accept);
    for (const std::string& line : lines)
        reply.HandleLine(line);
    EXPECT_FALSE(reply.IsComplete());
    for (const std::string& line : With(Good(), ""))
        reply.HandleLine(line);
    EXPECT_TRUE(reply.Succeeded());
    // Five, not seven: the two lines of the interim block are dropped once the next block arrives.
    EXPECT_EQ(reply.GetHeaderLines().size(), 5u);
}

TEST(WebSocketUpgradeReplyTest, ABlankLineWithoutAStatusEndsTheReplyAsRefused)
{
    // The blank line has to complete the reply even though no status was parsed, or a caller
    // waiting for completion would go on reading.
    const WebSocketUpgradeReply reply = Feed({"garbage\r\n", "\r\n"});
    EXPECT_TRUE(reply.IsComplete());
    EXPECT_EQ(reply.GetError(), BadMessage);
}

TEST(WebSocketUpgradeReplyTest, LoggedRequestLinesMaskCredentialValues)
{
    // The header name keeps its spelling and everything after the colon and blank becomes "***",
    // including the scheme word "Basic". The endpoint id shares a long prefix with the endpoint
    // key yet stays readable, so matching on that prefix alone would fail here.
    EXPECT_EQ(WebSocketUpgradeReply::MaskCredentials("x-tavrin-endpoint-key: 0123ABCD"), "x-tavrin-endpoint-key: ***");
    EXPECT_EQ(WebSocketUpgradeReply::MaskCredentials("X-Tavrin-Relay-Key: secret"), "X-Tavrin-Relay-Key: ***");
    EXPECT_EQ(WebSocketUpgradeReply::MaskCredentials("Proxy-Authorization: Basic cHJveHk="),
              "Proxy-Authorization: ***");
    EXPECT_EQ(WebSocketUpgradeReply::MaskCredentials("x-tavrin-endpoint-id: 42"), "x-tavrin-endpoint-id: 42");
}
