/*
 * Drives an EndpointConnection over a fake message channel, on an io_service that runs only when a
 * test calls Run(). A test starts its operations, runs the service, and then checks what the
 * callbacks, the recording handler and the channel's counters saw. For the reading side, the
 * message the connection wrote is handed back to it as incoming data.
 */
#include "Endpoint/Connection/EndpointConnection.h"

#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/RecordingMessageHandler.h"
#include "IO/FakeMessageChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace Tavrin {
namespace Endpoint {
namespace {

const EndpointAddress kFrom(EndpointAddressType::Static, "a");
const EndpointAddress kTo(EndpointAddressType::Static, "b");

class EdgeConnection : public ::testing::Test
{
protected:
    EdgeConnection()
        : channel(boost::make_shared<Testing::FakeMessageChannel>(service))
        , connection(EndpointConnection::Create(channel))
        , handler(boost::make_shared<Testing::RecordingMessageHandler>())
    {
    }

    void Run()
    {
        // run() leaves the service stopped once it is out of work, so without restart() a second
        // Run() in the same test would return at once and execute nothing.
        service.restart();
        service.run();
    }

    EndpointAcknowledgementMessagePtr Ack() const
    {
        return boost::make_shared<EndpointAcknowledgementMessage>(kFrom, kTo, EndpointMessageId());
    }

    // Declared first because the channel is built from it; it is also destroyed last, after the
    // connection and channel that use it.
    boost::asio::io_service service;
    boost::shared_ptr<Testing::FakeMessageChannel> channel;
    EndpointConnectionPtr connection;
    boost::shared_ptr<Testing::RecordingMessageHandler> handler;
};

TEST_F(EdgeConnection, SendsAndReceivesThroughItsReaderAndWriter)
{
    std::vector<boost::system::error_code> results;
    connection->AsyncSendAcknowledgementMessage(Ack(), [&](const boost::system::error_code& e) { results.push_back(e); });
    connection->AsyncSendAcknowledgementMessage(Ack(), [&](const boost::system::error_code& e) { results.push_back(e); });
    Run();
    ASSERT_EQ(results.size(), 2u);
    // Both sends start before the service runs, so they overlap. One must fail with EALREADY and
    // one message must reach the channel; counting leaves open which callback comes first.
    EXPECT_EQ(std::count(results.begin(), results.end(),
                         boost::system::error_code(EALREADY, boost::system::system_category())),
              1);
    ASSERT_EQ(channel->messagesWritten.size(), 1u);

    connection->AsyncReceive(handler);
    channel->DeliverMessage(channel->messagesWritten[0]);
    Run();
    EXPECT_EQ(handler->acknowledgements.size(), 1u);
}

TEST_F(EdgeConnection, AbortEndsTheOutstandingReceiveWithTheChannelsError)
{
    connection->AsyncReceive(handler);
    connection->Abort();
    Run();
    ASSERT_EQ(handler->receiveErrors.size(), 1u);
    EXPECT_EQ(handler->receiveErrors[0], boost::asio::error::operation_aborted);
    connection->Close();
    EXPECT_EQ(channel->closes, 1);
}

TEST_F(EdgeConnection, DroppedConnectionCallsNoHandlerAndAbortsTheChannel)
{
    bool sent = false;
    bool shutDown = false;
    connection->AsyncReceive(handler);
    connection->AsyncSendAcknowledgementMessage(Ack(), [&](const boost::system::error_code&) { sent = true; });
    connection->AsyncShutdown([&](const boost::system::error_code&) { shutDown = true; });
    // Drops the fixture's reference while a receive, a send and a shutdown are outstanding. The
    // flags captured by reference outlive Run(), so a late callback would show up in them.
    connection.reset();
    Run();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(shutDown);
    EXPECT_EQ(handler->Calls(), 0u);
    EXPECT_GE(channel->aborts, 1);
}

TEST_F(EdgeConnection, ShutdownReportsTheChannelsResult)
{
    channel->shutdownResult = boost::asio::error::broken_pipe;
    boost::system::error_code result;
    connection->AsyncShutdown([&](const boost::system::error_code& e) { result = e; });
    Run();
    EXPECT_EQ(result, boost::asio::error::broken_pipe);
    EXPECT_EQ(channel->shutdowns, 1);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
