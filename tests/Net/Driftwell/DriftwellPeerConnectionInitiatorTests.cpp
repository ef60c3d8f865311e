// The connection initiator over a connector that the test answers.
#include "Net/Driftwell/DriftwellPeerConnectionInitiator.h"

#include "DriftwellWireFixture.h"
#include "FakeDriftwellEngineParts.h"
#include "FakeDriftwellPeers.h"
#include "IO/Channels/IManagedStreamChannel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

class ScriptedConnector : public Net::Driftwell::IDriftwellPeerConnector
{
public:
    std::vector<std::string> dialled;
    std::map<std::string, ConnectHandler> handlers;

private:
    void AsyncConnectImpl(const Net::HttpUri& uri, const std::string& peer, const ConnectHandler& handler) override
    {
        EXPECT_EQ(uri.ToString(), "http://files.invalid/file.bin");
        dialled.push_back(peer);
        handlers[peer] = handler;
    }
};

struct InitiatorFixture : WireFixture
{
    explicit InitiatorFixture(std::uint32_t count)
        : tracker(journal)
        , connector(boost::make_shared<ScriptedConnector>())
        , initiator(Net::Driftwell::DriftwellPeerConnectionInitiator::Create(
              service, &proxy, &mediator, &peers, &tracker, connector, *Net::HttpUri::Parse("http://files.invalid/file.bin"),
              "me", count, "Tavrin.Net.Driftwell", "[DriftwellPeerConnectionInitiator file.bin] "))
    {
        mediator.SubscribePeerConnectFailed([this](const std::string& peer) { failed.push_back(peer); });
    }

    void Fail(const std::string& peer)
    {
        connector->handlers.at(peer)(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                                     boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
        RunAll();
    }

    Journal journal;
    FakeDriftwellTracker tracker;
    FakeDriftwellPeerManager peers;
    const boost::shared_ptr<ScriptedConnector> connector;
    const boost::shared_ptr<Net::Driftwell::DriftwellPeerConnectionInitiator> initiator;
    std::vector<std::string> failed;
};

typedef std::vector<std::string> Peers;

TEST(DriftwellPeerConnectionInitiator, AttemptsGoInListOrderUpToTheCountAndNeverToUs)
{
    InitiatorFixture f(3);
    f.initiator->SetPeers({"a", "me", "b", "c", "d", "e"});
    f.RunAll();
    EXPECT_EQ(f.connector->dialled, (Peers{"a", "b", "c"}));
    EXPECT_EQ(f.initiator->GetConnectingCount(), 3u);
    f.Fail("b");
    EXPECT_EQ(f.failed, (Peers{"b"}));
    EXPECT_EQ(f.connector->dialled, (Peers{"a", "b", "c", "d"}));
    // A peer that failed is not tried again when a later list names it.
    f.Fail("d");
    f.initiator->SetPeers({"b", "d"});
    f.RunAll();
    EXPECT_EQ(f.connector->dialled, (Peers{"a", "b", "c", "d", "e"}));
}

// A list that ran out below the count asks the tracker for more peers next time: as
// many more as the list held, but only when the list was at least the count.
TEST(DriftwellPeerConnectionInitiator, AListExhaustedBelowTheCountAsksTheTrackerForMore)
{
    Peers many;
    for (int i = 0; i < 25; ++i)
        many.push_back("p" + std::to_string(i));
    InitiatorFixture f(20);
    EXPECT_EQ(f.tracker.peerCounts, (std::vector<unsigned int>{20}));
    f.initiator->SetPeers(many);
    f.RunAll();
    EXPECT_EQ(f.connector->dialled, Peers(many.begin(), many.begin() + 20));
    for (int i = 0; i < 5; ++i)
        f.Fail(many[i]);
    // Every one tried, twenty still connecting: the count is reached.
    EXPECT_EQ(f.connector->dialled, many);
    EXPECT_EQ(f.tracker.peerCounts, (std::vector<unsigned int>{20}));
    f.Fail(many[5]);
    EXPECT_EQ(f.initiator->GetConnectingCount(), 19u);
    EXPECT_EQ(f.tracker.peerCounts, (std::vector<unsigned int>{20, 45}));

    InitiatorFixture g(20);
    g.initiator->SetPeers(Peers(many.begin(), many.begin() + 10));
    g.RunAll();
    g.Fail(many[0]);
    EXPECT_EQ(g.connector->dialled.size(), 10u);
    EXPECT_EQ(g.tracker.peerCounts, (std::vector<unsigned int>{20}));
}

TEST(DriftwellPeerConnectionInitiator, InboundPeersCountOnceAndAreNeverDialled)
{
    InitiatorFixture f(2);
    f.initiator->PeerConnected("a");
    f.initiator->PeerConnected("a");
    EXPECT_EQ(f.initiator->GetConnectedCount(), 1u);
    f.initiator->SetPeers({"a", "b", "c"});
    f.RunAll();
    EXPECT_EQ(f.connector->dialled, (Peers{"b"}));
    f.initiator->PeerDisconnected("a");
    f.initiator->PeerDisconnected("a");
    EXPECT_EQ(f.initiator->GetConnectedCount(), 0u);
    f.RunAll();
    EXPECT_EQ(f.connector->dialled, (Peers{"b", "c"}));
}

TEST(DriftwellPeerConnectionInitiator, AfterStopNoAttemptStartsButOneInFlightStillArrives)
{
    InitiatorFixture f(3);
    f.initiator->SetPeers({"a"});
    f.RunAll();
    f.initiator->Stop();
    f.initiator->SetPeers({"b", "c"});
    f.RunAll();
    EXPECT_EQ(f.connector->dialled, (Peers{"a"}));
    // A stream that the fake peer manager only keeps: any non-null handle will do.
    const boost::shared_ptr<int> holder = boost::make_shared<int>(0);
    f.connector->handlers.at("a")(boost::system::error_code(),
                                  boost::shared_ptr<IO::Channels::IManagedStreamChannel>(
                                      holder, reinterpret_cast<IO::Channels::IManagedStreamChannel*>(holder.get())));
    f.RunAll();
    EXPECT_TRUE(f.peers.HasPeer("a"));
    // As a stream of our own session, which the peer table weighs against the peer's.
    EXPECT_EQ(f.peers.added, (Peers{"a initiated"}));
}

} // namespace
} // namespace Testing
} // namespace Tavrin
