#include "Net/WebSocket/WebSocketChannel.h"

#include "Net/WebSocket/ErrorCategoryWebSocketStatus.h"
#include "Net/WebSocket/WebSocketTestPeer.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using Tavrin::Net::ErrorCategoryWebSocketStatus;
using Tavrin::Testing::ChannelResult;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::Outcome;
using Tavrin::Testing::Pattern;
using Tavrin::Testing::ReadMessage;
using Tavrin::Testing::WriteMessage;

namespace {

// Against the python3-websockets server of websocket_peer_server.py.
struct WebSocketChannelPeerTest : Tavrin::Testing::WebSocketChannelFixture
{
    ChildProcess server{"exec " + Tavrin::Testing::PythonWithModules({"websockets"}) + " " WEBSOCKET_PEER_SERVER,
                        ChildProcess::PipeOutput};

    // Connects to path and makes the channel with the given ping settings (seconds).
    void Open(const std::string& path, int interval = 90, int timeout = 45)
    {
        const std::uint16_t port = Tavrin::Testing::AnnouncedPort(server);
        ASSERT_NE(port, 0);
        MakeChannel(Connect(port, path, interval, timeout));
    }

    // The server's next event line that starts with prefix, skipping others.
    std::string NextEvent(const std::string& prefix) { return Tavrin::Testing::NextLineStartingWith(server, prefix); }
};

TEST_F(WebSocketChannelPeerTest, EchoFrom0To200KBInFramesOfAtMost32768Bytes)
{
    Open("/echo");
    const std::vector<std::size_t> sizes = {0, 1, 125, 126, 32768, 32769, 65535, 65536, 70000, 200000};
    for (std::size_t size : sizes)
    {
        const std::string message = Pattern(size);
        EXPECT_EQ(Outcome(WriteMessage(*channel, message)).bytes, size);
        const ChannelResult echo = Outcome(ReadMessage(*channel, 300000));
        ASSERT_FALSE(echo.error) << size << ": " << echo.error.message();
        EXPECT_TRUE(echo.data == message) << size;
    }
    // The frames as the server read them off the wire.
    for (std::size_t size : sizes)
    {
        std::size_t seen = 0;
        int frames = 0;
        do
        {
            const std::string line = NextEvent("FRAME ");
            ASSERT_FALSE(line.empty());
            const std::size_t length = std::stoul(line.substr(line.rfind(' ') + 1));
            EXPECT_LE(length, 32768u) << line;
            EXPECT_EQ(line[6], frames == 0 ? '2' : '0') << line;
            seen += length;
            ++frames;
        } while (seen < size);
        EXPECT_EQ(seen, size);
    }
}

TEST_F(WebSocketChannelPeerTest, PingsAtTheConfiguredIntervalAreAnswered)
{
    Open("/echo", 2, 1);
    for (int round = 0; round < 3; ++round)
    {
        clock.Advance(boost::chrono::seconds(2));
        EXPECT_EQ(NextEvent("PING "), "PING 8");
        // The echo comes back behind the server's pong.
        EXPECT_FALSE(Outcome(WriteMessage(*channel, "after ping")).error);
        EXPECT_EQ(Outcome(ReadMessage(*channel, 100)).data, "after ping");
    }
    EXPECT_FALSE(Outcome(WriteMessage(*channel, "still open")).error);
}

TEST_F(WebSocketChannelPeerTest, NoResponseToPingWhenTheServerStopsAnswering)
{
    Open("/noping", 2, 1);
    std::future<ChannelResult> read = ReadMessage(*channel, 100);
    clock.Advance(boost::chrono::seconds(2));
    EXPECT_EQ(NextEvent("PING "), "PING 8");
    clock.Advance(boost::chrono::seconds(1));
    EXPECT_EQ(Outcome(std::move(read)).error, ErrorCategoryWebSocketStatus::MakeErrorCode(1002));
    EXPECT_EQ(NextEvent("CLOSE "), "CLOSE 1002 No response to ping");
}

TEST_F(WebSocketChannelPeerTest, CloseStartedByTheChannel)
{
    Open("/echo");
    std::future<ChannelResult> read = ReadMessage(*channel, 100);
    EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*channel)).error);
    EXPECT_EQ(Outcome(std::move(read)).error, boost::asio::error::eof);
    EXPECT_EQ(NextEvent("CLOSED "), "CLOSED 1000 ");
}

TEST_F(WebSocketChannelPeerTest, CloseStartedByTheServer)
{
    Open("/close");
    EXPECT_EQ(Outcome(ReadMessage(*channel, 100)).error, boost::asio::error::eof);
    EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*channel)).error);
    // The server reports the close frame it received: ours, 1000 without a reason.
    EXPECT_EQ(NextEvent("CLOSED "), "CLOSED 1000 ");
}

struct PeerClose
{
    const char* name;
    const char* path;
    bool ourStop; // the channel's owner closes; otherwise the server does, at once
    const char* closed; // how the server saw the connection end: by our close frame
};

void PrintTo(const PeerClose& close, std::ostream* out)
{
    *out << close.name;
}

struct WebSocketChannelPeerCloseTest : WebSocketChannelPeerTest, testing::WithParamInterface<PeerClose>
{
};

// The server's close 1000 was never answered (the server gave up waiting and saw
// 1006), its 1001 failed the channel, and our stop sent no close frame at all.
TEST_P(WebSocketChannelPeerCloseTest, RegressionEverySideOfTheCloseHandshakeSendsOurCloseFrame)
{
    const PeerClose& c = GetParam();
    Open(c.path);
    std::future<ChannelResult> read = ReadMessage(*channel, 100);
    if (c.ourStop)
    {
        EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*channel)).error);
    }
    EXPECT_EQ(Outcome(std::move(read)).error, boost::asio::error::eof);
    EXPECT_EQ(NextEvent("CLOSED "), c.closed);
}

INSTANTIATE_TEST_SUITE_P(Table, WebSocketChannelPeerCloseTest,
                         testing::Values(PeerClose{"ServerCloses1000", "/close", false, "CLOSED 1000 "},
                                         PeerClose{"ServerCloses1001", "/goingaway", false, "CLOSED 1001 "},
                                         PeerClose{"OurStop", "/echo", true, "CLOSED 1000 "}),
                         [](const testing::TestParamInfo<PeerClose>& info) { return std::string(info.param.name); });

} // namespace
