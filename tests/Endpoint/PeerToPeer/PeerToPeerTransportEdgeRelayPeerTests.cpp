// Two edge relay transports, initiator and responder, through the local edge
// service's relay: the edge accepts their lines and key, pairs them by relay id and
// passes one handshake byte each way; cut, it fails both WebSockets.
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"

#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/SharedIOThreads.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::RecordingTransportHandler;

// Polls until the condition holds; false when the patience ran out first.
bool WaitFor(const std::function<bool()>& condition)
{
    // The deadline comes from the steady clock, so a change of the system time can neither shorten
    // nor stretch the 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the clock, so one that already holds returns true without a
    // sleep.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The edge is a member, so it is up before the constructor body asks for its CA file and is still
// up when the destructor body runs.
struct EdgeRelayThroughTheLocalEdge : ::testing::Test
{
    EdgeRelayThroughTheLocalEdge()
    {
        Testing::ProcessLogCapture::Instance();
        // The relay URI is a wss one, so the edge's CA has to be configured before a test starts
        // its first transport.
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, edge.CaFile());
    }
    ~EdgeRelayThroughTheLocalEdge() override
    {
        // The configuration manager is a singleton that outlives the fixture. Without this the
        // path of this edge's CA file would stay set for later tests in the process.
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, "");
    }

    // Returns a transport that has not started. The port is asked of the running edge, and the
    // false turns proxy discovery off for the loopback address.
    boost::shared_ptr<PeerToPeerTransportEdgeRelay> Make(PeerToPeerSessionRole role, const std::string& endpointId)
    {
        return PeerToPeerTransportEdgeRelay::Create(IO::IOServiceSingleton::Instance()->GetIOService(), role,
                                                    Net::WebSocketUri("127.0.0.1", "/tavrin/edge/relay", "",
                                                                      edge.Port(), true),
                                                    false, endpointId);
    }

    Testing::LocalEdge edge;
};

TEST_F(EdgeRelayThroughTheLocalEdge, BothSidesConnectWithOneHandshakeByteEachWayAndACutFailsBoth)
{
    const auto initiatorHandler = boost::make_shared<RecordingTransportHandler>();
    const auto responderHandler = boost::make_shared<RecordingTransportHandler>();
    const auto initiator = Make(PeerToPeerSessionRole::Initiator, "agent-relay-initiator");
    const auto responder = Make(PeerToPeerSessionRole::Responder, "agent-relay-responder");
    initiator->Start(initiatorHandler);
    responder->Start(responderHandler);
    const Utility::SimpleBuffer info = initiator->GetTransportInfo();
    // The responder has no relay id of its own and connects only once it learns the initiator's.
    // Nothing needs to go the other way, since the initiator chose the id.
    responder->HandleTransportInfo(Utility::ConstBufferDescriptor(info));

    const std::vector<std::string> gatheredThenConnected{"Relay gathered", "Relay connected"};
    // The count must be exactly 2 on both sides, so a surplus report that came before the poll
    // would make this wait run out.
    ASSERT_TRUE(WaitFor([&] { return initiatorHandler->Count() == 2 && responderHandler->Count() == 2; }));
    EXPECT_EQ(initiatorHandler->Reports(), gatheredThenConnected);
    EXPECT_EQ(responderHandler->Reports(), gatheredThenConnected);
    const std::string relays = edge.Ask("relays");
    // An assertion, because the relay id is cut out of the answer by position after these three
    // characters.
    ASSERT_EQ(relays.substr(0, 3), "ok ");
    const std::string relayId = relays.substr(3, 16);
    // After the 16-character id come the number of sides, 2, and the bytes forwarded each way, 1
    // and 1. Comparing the whole answer also rules out a second relay on the list.
    EXPECT_EQ(relays, "ok " + relayId + ",2,1,1");

    // Both WebSockets read on: a cut ends both reads with an error.
    std::promise<boost::system::error_code> initiatorRead;
    std::promise<boost::system::error_code> responderRead;
    char initiatorByte = 0;
    char responderByte = 0;
    initiator->GetMessageChannel()->async_read_message(
        boost::asio::buffer(&initiatorByte, 1),
        [&](const boost::system::error_code& error, std::size_t) { initiatorRead.set_value(error); });
    responder->GetMessageChannel()->async_read_message(
        boost::asio::buffer(&responderByte, 1),
        [&](const boost::system::error_code& error, std::size_t) { responderRead.set_value(error); });
    EXPECT_EQ(edge.Ask("cut " + relayId), "ok");
    auto initiatorDone = initiatorRead.get_future();
    auto responderDone = responderRead.get_future();
    // The wait is bounded because get() alone would block for good if the cut did not end the
    // read.
    ASSERT_EQ(initiatorDone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(responderDone.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // An error code is true when it holds an error. Which error the cut produces is left open.
    EXPECT_TRUE(initiatorDone.get());
    EXPECT_TRUE(responderDone.get());
}

TEST_F(EdgeRelayThroughTheLocalEdge, RefusedRelayOpeningFailsTheTransport)
{
    // Set before Start so that the connect meets the refusal. The edge belongs to this test's
    // fixture, so the setting ends with it.
    ASSERT_EQ(edge.Ask("refuse-relay on"), "ok");
    const auto handler = boost::make_shared<RecordingTransportHandler>();
    const auto initiator = Make(PeerToPeerSessionRole::Initiator, "agent-relay-initiator");
    initiator->Start(handler);
    // Two reports even here: gathering does not depend on the connect, so it is reported before
    // the failure.
    ASSERT_TRUE(WaitFor([&] { return handler->Count() == 2; }));
    EXPECT_EQ(handler->Reports(), (std::vector<std::string>{"Relay gathered", "Relay failed"}));
    EXPECT_FALSE(initiator->IsConnected(1));
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
