// A TCP router whose connection is handed over once a request on it is answered: it
// reads nothing after the success response, so that the next user of the stream gets
// every byte that follows.

#include "Net/Stun/StunTcpTransportProtocolRouter.h"

#include "StunChunkedStreamChannel.h"
#include "StunTcpFramingDriver.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Utility::ConstBufferDescriptor;

namespace {

// A STUN message of 0 attributes with the type bytes given.
std::string Answer(unsigned char type0, unsigned char type1)
{
    return std::string{static_cast<char>(type0), static_cast<char>(type1), 0, 0, '\x21', '\x12', '\xA4', '\x42'} +
           "abcdefghijkl";
}

const std::string Success = Answer(0x01, 0x0B);   // ConnectionBind success response
const std::string Challenge = Answer(0x01, 0x1B); // its error response
const std::string PeerBytes = "the peer's first bytes";

struct HandOverRun
{
    std::vector<std::string> lines;
    std::size_t consumed = 0;
    std::string left;
};

HandOverRun Feed(const std::string& input, std::size_t chunk, bool handOver)
{
    boost::asio::io_context service;
    const auto channel = boost::make_shared<StunChunkedStreamChannel>(service, input, chunk);
    channel->endAtEnd = false;
    HandOverRun run;
    std::vector<std::string> lines;
    const auto protocol = boost::make_shared<StunLineProtocol>(lines);
    const auto router = StunTcpTransportProtocolRouter::Create(boost::make_shared<StunTransportProtocolRawTcpTls>(
        channel, TcpPeer("10.0.0.1", 5000), TcpPeer("192.0.2.1", 3478), "[StunTransportRawTcp test]"));
    router->SetStunHandler(protocol, false);
    router->SetHandOver(handOver);
    router->Start();
    RunToRest(service);
    bool reclaimed = false;
    router->Reclaim([&reclaimed] { reclaimed = true; });
    RunToRest(service);
    if (!reclaimed)
        throw std::runtime_error("no reclaim");
    run.lines = lines;
    run.consumed = channel->consumed;
    run.left = input.substr(channel->consumed);
    // A read still parked in the channel holds the transport: the abort ends it.
    channel->abort();
    RunToRest(service);
    return run;
}

// Fault pinned down: after the answer to a data connection's ConnectionBind its
// router armed its next 20-byte read, and the reclaim that handed the connection over
// does not wait for reads in progress, so that read took the peer's first bytes.
// With the hand-over set nothing is read after a success response, in every chunk
// size; an error response (a challenge) is read past.
TEST(StunTcpRouterHandOver, RegressionPeerBytesEatenAtTheHandOver)
{
    const std::string input = Challenge + Success + PeerBytes;
    for (std::size_t chunk = 1; chunk <= input.size(); ++chunk)
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const HandOverRun run = Feed(input, chunk, true);
        EXPECT_EQ(run.lines, (std::vector<std::string>{DescribeMessage(ConstBufferDescriptor(Challenge.data(), Challenge.size()), 0, 20),
                                                       DescribeMessage(ConstBufferDescriptor(Success.data(), Success.size()), 0, 20)}));
        EXPECT_EQ(run.left, PeerBytes);
    }
}

// Without it the router goes on reading, as every other connection's does.
TEST(StunTcpRouterHandOver, WithoutTheHandOverTheRouterReadsOn)
{
    const HandOverRun run = Feed(Success + Success, 7, false);
    EXPECT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.consumed, 40u);
}

} // namespace
