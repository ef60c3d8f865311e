/*
 * Feeds raw header lines, line ends included, to an HttpHeaderCollector and checks the map it
 * builds. An empty line ends a reply's block, and a new status line after an interim reply starts
 * over, so only the final reply's headers count.
 */
#include "Net/Http/HttpHeaderCollector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tavrin::Net::HttpHeaderCollector;

namespace {

// Passes each line by pointer and length, as separate AddLine() calls in the order given.
void Feed(HttpHeaderCollector& collector, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        collector.AddLine(line.data(), line.size());
}

} // namespace

TEST(HttpHeaderCollector, FirstValueWinsAndValuesAreTrimmed)
{
    HttpHeaderCollector collector;
    Feed(collector, {"HTTP/1.1 200 OK\r\n", "Content-Type:  text/plain \r\n", "X-Dup: first\r\n",
                     "x-dup: second\r\n", "X-Colon: a:b\r\n", " Padded-Name\t: v\r\n", "X-High: \xC2\xA0v\xC2\xA0\r\n",
                     "NoColonLine\r\n"});
    EXPECT_FALSE(collector.IsComplete());
    Feed(collector, {"\r\n"});
    EXPECT_TRUE(collector.IsComplete());
    const Tavrin::Net::HttpHeaderMap& headers = collector.GetHeaders();
    // Of the eight lines fed before the empty one, the status line and the one without a colon add
    // nothing and the second X-Dup is dropped, which leaves five.
    EXPECT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers.at("content-type"), "text/plain");
    EXPECT_EQ(headers.at("X-DUP"), "first");
    EXPECT_EQ(headers.at("X-Colon"), "a:b");
    EXPECT_EQ(headers.at("Padded-Name"), "v");
    // Bytes of 128 and above are never white space.
    EXPECT_EQ(headers.at("X-High"), "\xC2\xA0v\xC2\xA0");
}

TEST(HttpHeaderCollector, InterimReplyHeadersDoNotShadowTheFinalReply)
{
    HttpHeaderCollector collector;
    Feed(collector, {"HTTP/1.1 100 Continue\r\n", "X-Probe: interim\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                     "X-Probe: final\r\n"});
    EXPECT_FALSE(collector.IsComplete()) << "the final reply's block has not ended yet";
    Feed(collector, {"\r\n"});
    EXPECT_TRUE(collector.IsComplete());
    EXPECT_EQ(collector.GetHeaders().at("X-Probe"), "final");
}
