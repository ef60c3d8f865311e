// The edge relay transport against a fake connector and a fake WebSocket: the three
// request lines with the relay id and key, each handshake outcome reported once, the
// responder's relay id, and what a bad relay id from the peer can reach.
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"

#include "Endpoint/FakeWebSocketConnector.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportVisitor.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryEdgeRelay.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "IO/FakeMessageChannel.h"
#include "Net/WebSocket/WebSocketUpgradeReply.h"
#include "Support/ServiceSteps.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/Base64.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::FakeMessageChannel;
using Testing::FakeWebSocketConnector;
using Testing::RecordingTransportHandler;
using Testing::RunAWhile;
using Testing::RunUntil;
using Testing::View;
using Testing::Written;

const Net::WebSocketUri kRelayUri("127.0.0.1", "/tavrin/edge/relay", "", 8443, true);

// Serialises the information a peer would send. The relay id goes in as given, so a test can also
// pass one that the transport must refuse. The URI names another host than kRelayUri.
std::string InfoWith(const std::string& relayId)
{
    return Written(PeerToPeerTransportInfoEdgeRelayRecord(relayId, "wss://elsewhere/tavrin/edge/relay"));
}

// The service comes first because the connector and the channel are built from it. The fixture has
// no thread of its own for it: posted work waits until a test drives the service with RunUntil or
// RunAWhile.
struct EdgeRelay : ::testing::Test
{
    boost::asio::io_service service;
    boost::shared_ptr<FakeWebSocketConnector> connector = boost::make_shared<FakeWebSocketConnector>(service);
    boost::shared_ptr<RecordingTransportHandler> handler = boost::make_shared<RecordingTransportHandler>();
    boost::shared_ptr<FakeMessageChannel> channel = boost::make_shared<FakeMessageChannel>(service);

    // Uses whatever connector the member holds at the time of the call, so a test that wants a new
    // one must replace it first. Transports made with the same connector add to one list of
    // connects, in the order they start.
    boost::shared_ptr<PeerToPeerTransportEdgeRelay> Make(PeerToPeerSessionRole role)
    {
        return PeerToPeerTransportEdgeRelay::Create(service, role, kRelayUri, true, "agent-1", connector);
    }

    // The relay id in the connect's second line.
    std::string RelayIdOf(const FakeWebSocketConnector::Connect& connect)
    {
        const std::string prefix = "x-tavrin-relay-id: ";
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. A missing second line makes at() throw instead.
        EXPECT_EQ(connect.lines.at(1).compare(0, prefix.size(), prefix), 0);
        return connect.lines.at(1).substr(prefix.size());
    }

    // Starts an initiator and opens its WebSocket: both handshake halves outstanding.
    boost::shared_ptr<PeerToPeerTransportEdgeRelay> Open()
    {
        const auto transport = Make(PeerToPeerSessionRole::Initiator);
        transport->Start(handler);
        connector->Complete(boost::system::error_code(), {}, channel);
        // Waits for both halves because either may come first: the read for the peer's byte is
        // pending and our own byte has been written.
        RunUntil(service, [&] { return channel->HasPendingRead() && channel->messagesWritten.size() == 1; });
        return transport;
    }
};

TEST_F(EdgeRelay, RelayKeyIsTheUpperCaseHexSha1OfRelayIdColonEndpointId)
{
    // Computed outside: sha1("AAECAwQFBgcICQoL:agent-1").
    EXPECT_EQ(PeerToPeerTransportEdgeRelay::MakeRelayKey("AAECAwQFBgcICQoL", "agent-1"),
              "92E35C286BB0FA46FEAA5FE6E4F7BD940BAF335C");
}

TEST_F(EdgeRelay, InitiatorStartConnectsWithAFreshRelayIdAndItsKey)
{
    const auto first = Make(PeerToPeerSessionRole::Initiator);
    const auto second = Make(PeerToPeerSessionRole::Initiator);
    // Both transports share the handler and the connector, so connects[0] belongs to the first and
    // connects[1] to the second.
    first->Start(handler);
    second->Start(handler);
    ASSERT_EQ(connector->connects.size(), 2u);
    const FakeWebSocketConnector::Connect& connect = connector->connects[0];
    EXPECT_EQ(connect.uri, "wss://127.0.0.1:8443/tavrin/edge/relay");
    EXPECT_TRUE(connect.discoverProxy);
    const std::string relayId = RelayIdOf(connect);
    EXPECT_TRUE(PeerToPeerTransportEdgeRelay::IsValidRelayId(relayId)) << relayId;
    // Twelve bytes are 96 bits, which Base64 writes as 96 / 6 = 16 characters without padding, the
    // only length a relay id may have.
    EXPECT_EQ(Utility::Base64Decode(relayId).GetSize(), 12u);
    // The whole vector is compared, so the order and the number of lines are fixed too. RelayIdOf
    // relies on the relay id being the second.
    EXPECT_EQ(connect.lines, (std::vector<std::string>{
                                 "x-tavrin-endpoint-id: agent-1", "x-tavrin-relay-id: " + relayId,
                                 "x-tavrin-relay-key: " + PeerToPeerTransportEdgeRelay::MakeRelayKey(relayId, "agent-1")}));
    EXPECT_NE(RelayIdOf(connector->connects[1]), relayId);

    // The information for the peer must carry the very id that went into the connect, or the two
    // sides would ask the edge for different relays.
    const Utility::SimpleBuffer info = first->GetTransportInfo();
    const PeerToPeerTransportInfoEdgeRelayRecord record{Utility::ConstBufferDescriptor(info)};
    EXPECT_EQ(record.GetRelayId(), relayId);
    EXPECT_EQ(record.GetRelayUri(), "wss://127.0.0.1:8443/tavrin/edge/relay");
    // One report from each transport. Neither connect has been completed, so gathering is reported
    // without waiting for it.
    RunUntil(service, [&] { return handler->Count() == 2; });
    EXPECT_EQ(handler->Reports(), (std::vector<std::string>{"Relay gathered", "Relay gathered"}));
}

// Each outcome of the connect and the handshake, and what it reports: exactly once.
TEST_F(EdgeRelay, EachHandshakeOutcomeReportsOnce)
{
    const boost::system::error_code failed = boost::asio::error::connection_reset;
    struct Case
    {
        const char* name;
        bool connectFails;
        bool writeFails;
        std::string received;  // empty: the read fails with connection_reset
        const char* report;
        // Whether the WebSocket must have been aborted by the end. It is false for a failed
        // connect, which never hands the transport a channel.
        bool aborted;
    };
    // Only the length of the peer's message counts: "x" connects as well as the byte the transport
    // itself sends, while two correct bytes fail.
    const Case cases[] = {
        {"both halves complete", false, false, "\xA5", "Relay connected", false},
        {"any one byte will do", false, false, "x", "Relay connected", false},
        {"the connect fails", true, false, "", "Relay failed", false},
        {"the write completes, the read fails", false, false, "", "Relay failed", true},
        {"the write fails, and the read with it", false, true, "", "Relay failed", true},
        {"a message longer than one byte", false, false, "\xA5\xA5", "Relay failed", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // New fakes for each case, so that reports, messages and aborts do not carry over. They
        // are replaced before Make, which passes on the current connector.
        connector = boost::make_shared<FakeWebSocketConnector>(service);
        handler = boost::make_shared<RecordingTransportHandler>();
        channel = boost::make_shared<FakeMessageChannel>(service);
        // Set before the connect completes, because the transport writes its handshake byte as
        // soon as it has the channel.
        channel->writeResult = c.writeFails ? failed : boost::system::error_code();
        const auto transport = Make(PeerToPeerSessionRole::Initiator);
        transport->Start(handler);
        if (c.connectFails)
        {
            connector->Complete(boost::asio::error::connection_refused);
        }
        else
        {
            connector->Complete(boost::system::error_code(), {}, channel);
            RunUntil(service, [&] { return !channel->messagesWritten.empty(); });
            EXPECT_EQ(channel->messagesWritten, std::vector<std::string>{"\xA5"});
            if (c.writeFails)
            {
                // The failed write aborts the WebSocket, which ends the read too.
                RunUntil(service, [&] { return channel->aborts > 0; });
            }
            else
            {
                RunUntil(service, [&] { return channel->HasPendingRead(); });
                // Component 1 already counts as connected while the peer's byte is still awaited.
                // A failed handshake turns this back to false, which the end of the loop checks.
                // Component 2 has no connection.
                EXPECT_TRUE(transport->IsConnected(1));
                EXPECT_FALSE(transport->IsConnected(2));
            }
            // After a failed write there is nothing to deliver, since the abort has already ended
            // the read.
            if (!c.writeFails && c.received.empty())
                channel->DeliverError(failed);
            else if (!c.writeFails)
                channel->DeliverMessage(c.received);
        }
        RunUntil(service, [&] { return handler->Count() == 2; });
        // Goes on running after the second report, so that a surplus third one would turn up in
        // the comparison below.
        RunAWhile(service);
        EXPECT_EQ(handler->Reports(), (std::vector<std::string>{"Relay gathered", c.report}));
        EXPECT_EQ(channel->aborts > 0, c.aborted);
        EXPECT_EQ(transport->IsConnected(1), std::string(c.report) == "Relay connected");
        // The channel is handed out only after a successful handshake; after a failure the getter
        // returns null.
        EXPECT_EQ(static_cast<bool>(transport->GetMessageChannel()), std::string(c.report) == "Relay connected");
    }
}

TEST_F(EdgeRelay, ResponderConnectsWithTheFirstRelayIdItLearns)
{
    const auto late = Make(PeerToPeerSessionRole::Responder);
    late->Start(handler);
    RunAWhile(service);
    // Without a relay id there is nothing to ask the edge for, so a started responder waits.
    EXPECT_TRUE(connector->connects.empty());
    const Utility::SimpleBuffer empty = late->GetTransportInfo();
    const PeerToPeerTransportInfoEdgeRelayRecord own{Utility::ConstBufferDescriptor(empty)};
    // Until it learns an id, the responder's own information has an empty one, though it already
    // names the relay URI.
    EXPECT_EQ(own.GetRelayId(), "");
    EXPECT_EQ(own.GetRelayUri(), "wss://127.0.0.1:8443/tavrin/edge/relay");

    EXPECT_EQ(late->HandleTransportInfo(View(InfoWith("AAECAwQFBgcICQoL"))), PeerToPeerTerminationReason::Success);
    // A second id is accepted with Success but changes nothing: there is still one connect, with
    // the first id.
    EXPECT_EQ(late->HandleTransportInfo(View(InfoWith("BBECAwQFBgcICQoL"))), PeerToPeerTerminationReason::Success);
    ASSERT_EQ(connector->connects.size(), 1u);
    EXPECT_EQ(RelayIdOf(connector->connects[0]), "AAECAwQFBgcICQoL");

    // Told before Start: Start connects at once.
    const auto early = Make(PeerToPeerSessionRole::Responder);
    early->HandleTransportInfo(View(InfoWith("CCECAwQFBgcICQoL")));
    // Still the one connect made by the earlier responder. The new one only remembers the id until
    // it is started.
    EXPECT_EQ(connector->connects.size(), 1u);
    early->Start(handler);
    ASSERT_EQ(connector->connects.size(), 2u);
    EXPECT_EQ(RelayIdOf(connector->connects[1]), "CCECAwQFBgcICQoL");

    // An initiator keeps its own id.
    const auto initiator = Make(PeerToPeerSessionRole::Initiator);
    initiator->Start(handler);
    // Index 2, because the two responders above made the first two connects.
    const std::string own_id = RelayIdOf(connector->connects[2]);
    initiator->HandleTransportInfo(View(InfoWith("DDECAwQFBgcICQoL")));
    const Utility::SimpleBuffer after = initiator->GetTransportInfo();
    EXPECT_EQ(PeerToPeerTransportInfoEdgeRelayRecord(Utility::ConstBufferDescriptor(after)).GetRelayId(), own_id);
    // Bytes that do not parse as a record throw. A readable record with a bad relay id is a
    // different case: it returns Success and fails the transport through its handler.
    EXPECT_THROW(initiator->HandleTransportInfo(View(std::string("\xff\xff\xff", 3))), Utility::SerializationException);
}

// The peer's relay id went into a request header line unchanged: with CR LF it could
// add lines of the peer's choosing to our request.
TEST_F(EdgeRelay, RegressionPeerRelayIdThatIsNotSixteenBase64CharactersNeverReachesTheConnector)
{
    // The last two are 16 characters long, so a check of the length alone would let them through.
    // The alphabet has to be checked too, and padding refused.
    const std::string bad[] = {
        "AAECAwQFBgcI\r\nX: y",   // a header line of its own
        "AAECAwQFBgcICQoLD",      // 17 characters
        "AAECAwQFBgcICQo",        // 15
        "AAECAwQFBgcI-_oL",       // the URL-safe alphabet
        "AAECAwQFBgcICQ==",       // padding
    };
    for (const std::string& id : bad)
    {
        SCOPED_TRACE(id);
        handler = boost::make_shared<RecordingTransportHandler>();
        const auto started = Make(PeerToPeerSessionRole::Responder);
        started->Start(handler);
        // The call itself returns Success. The refusal shows only as a "Relay failed" report to
        // the handler.
        EXPECT_EQ(started->HandleTransportInfo(View(InfoWith(id))), PeerToPeerTerminationReason::Success);
        const auto early = Make(PeerToPeerSessionRole::Responder);
        // The bad id arrives before there is a handler to tell, so the failure can be reported
        // only once Start has supplied one.
        early->HandleTransportInfo(View(InfoWith(id)));
        early->Start(handler);
        // A good id afterwards does not revive a refused transport.
        started->HandleTransportInfo(View(InfoWith("AAECAwQFBgcICQoL")));
        // Two transports share this handler and each reports twice, gathered and failed, which
        // makes 4.
        RunUntil(service, [&] { return handler->Count() == 4; });
        RunAWhile(service);
        // The connector is not replaced between the ids, so a connect made for an earlier one
        // would still be seen here.
        EXPECT_TRUE(connector->connects.empty());
        std::vector<std::string> reports = handler->Reports();
        // Sorted because the reports of the two transports may interleave; only how often each
        // occurs matters.
        std::sort(reports.begin(), reports.end());
        EXPECT_EQ(reports, (std::vector<std::string>{"Relay failed", "Relay failed", "Relay gathered", "Relay gathered"}));
    }
}

// The key is computed from the relay id and the endpoint id alone, so a log that showed the relay
// id would give the key away as well. The endpoint id stays readable.
TEST_F(EdgeRelay, RelayIdAndKeyLinesAreMaskedInLogs)
{
    EXPECT_EQ(Net::WebSocketUpgradeReply::MaskCredentials("x-tavrin-relay-id: AAECAwQFBgcICQoL"),
              "x-tavrin-relay-id: ***");
    EXPECT_EQ(Net::WebSocketUpgradeReply::MaskCredentials("x-tavrin-relay-key: 92E35C286BB0FA46"),
              "x-tavrin-relay-key: ***");
    EXPECT_EQ(Net::WebSocketUpgradeReply::MaskCredentials("x-tavrin-endpoint-id: agent-1"),
              "x-tavrin-endpoint-id: agent-1");
}

TEST_F(EdgeRelay, CloseAndAbortReachTheOpenWebSocketOnly)
{
    const auto idle = Make(PeerToPeerSessionRole::Initiator);
    // Never started, so there is no WebSocket to reach. Both calls must simply do nothing.
    idle->Close();
    idle->Abort();
    const auto transport = Open();
    transport->Close();
    EXPECT_EQ(channel->closes, 1);
    // Abort must still reach the WebSocket after a Close, for instance when the peer does not
    // answer the close.
    transport->Abort();
    EXPECT_EQ(channel->aborts, 1);
}

TEST_F(EdgeRelay, DroppedDuringTheHandshakeAbortsTheWebSocketAndReportsNothing)
{
    boost::shared_ptr<PeerToPeerTransportEdgeRelay> transport = Open();
    // Lets the gathering report through first, so that whatever came after the drop would stand
    // out as a second report.
    RunUntil(service, [&] { return handler->Count() == 1; });
    transport.reset();
    // Checked before the service runs again, so the abort has to happen within the reset. This
    // also means that the pending read must not keep the transport alive.
    EXPECT_EQ(channel->aborts, 1);
    // Gives the completions of the aborted handshake a chance to run. They must cope with the
    // transport being gone and report nothing.
    RunAWhile(service);
    EXPECT_EQ(handler->Reports(), std::vector<std::string>{"Relay gathered"});
}

TEST_F(EdgeRelay, HandlerGoneBeforeTheConnectCompletesDropsTheChannel)
{
    const auto transport = Make(PeerToPeerSessionRole::Initiator);
    transport->Start(handler);
    // The transport must not own its handler: once the test lets go of it, nobody is left to
    // report to when the connect completes.
    handler.reset();
    connector->Complete(boost::system::error_code(), {}, channel);
    RunAWhile(service);
    EXPECT_FALSE(transport->IsConnected(1));
    // No read is pending, so the handshake was not left waiting on a channel that nobody would
    // use.
    EXPECT_FALSE(channel->HasPendingRead());
}

// Records which overload Accept picked and the two numbers it passed on, as in "relay 3 4". A
// transport of another kind would leave a different word.
struct CountingVisitor : IPeerToPeerTransportVisitor
{
    std::vector<std::string> visits;
    void VisitEdgeRelay(int content, int component, PeerToPeerTransportEdgeRelay&) override
    {
        visits.push_back("relay " + std::to_string(content) + " " + std::to_string(component));
    }
    void VisitIce(int, int, PeerToPeerTransportIce&) override { visits.push_back("ice"); }
    void VisitMultipleConnection(int, int, PeerToPeerTransportMultipleConnection&) override { visits.push_back("mcc"); }
};

TEST_F(EdgeRelay, FactoryMakesIndependentUnstartedRelayTransports)
{
    int made = 0;
    // Counts the calls but returns the same fake each time, so connects from both transports land
    // in one list.
    PeerToPeerTransportFactoryEdgeRelay factory(kRelayUri, false, "agent-2", [&](IO::io_service&) {
        ++made;
        return connector;
    });
    EXPECT_EQ(factory.GetName(), "Relay");
    EXPECT_EQ(factory.GetDisplayName(), "Relay");
    const IPeerToPeerTransportPtr one = factory.Create(service, PeerToPeerSessionRole::Initiator);
    const IPeerToPeerTransportPtr two = factory.Create(service, PeerToPeerSessionRole::Initiator);
    EXPECT_NE(one, two);
    // The connector is made in Create, one call for each transport, and not put off until Start.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(one->GetName(), "Relay");
    EXPECT_EQ(one->GetLockLevel(), 90000000);
    // Creating a transport must not connect it; the first connect appears only after Start.
    EXPECT_TRUE(connector->connects.empty());
    one->Start(handler);
    ASSERT_EQ(connector->connects.size(), 1u);
    // The false given to the factory reaches the connect. The tests that use the fixture's Make
    // pass true.
    EXPECT_FALSE(connector->connects[0].discoverProxy);
    EXPECT_EQ(connector->connects[0].lines[0], "x-tavrin-endpoint-id: agent-2");
    CountingVisitor visitor;
    // Two different numbers, so that swapped arguments would show in the recorded visit.
    one->Accept(3, 4, visitor);
    EXPECT_EQ(visitor.visits, std::vector<std::string>{"relay 3 4"});
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
