// The peer table of a file over the factory's real objects and streams that wait
// for the test.
#include "Net/Driftwell/DriftwellPeerManager.h"

#include "DriftwellWireFixture.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/FakeStreamChannel.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// Puts the real peer table and protocol factory over fake streams. The factory has to be declared
// before the table, because members are built in declaration order and the table's constructor is
// given the factory.
struct PeerManagerFixture : WireFixture
{
    PeerManagerFixture() : factory(proxy, mediator, L"file.bin", 16, 8192), peers(mediator, factory, "me") {}

    // Wraps a fresh fake stream, hands the wrapper to the table and returns the fake beneath it,
    // so that a test can complete its reads and count its closes and aborts.
    boost::shared_ptr<FakeStreamChannel> Add(
        const std::string& peer,
        Net::Driftwell::PeerStreamOrigin origin = Net::Driftwell::PeerStreamOrigin::Initiated)
    {
        const boost::shared_ptr<FakeStreamChannel> raw = boost::make_shared<FakeStreamChannel>(service);
        peers.AddPeer(peer, boost::make_shared<IO::Channels::ManagedStreamChannel>(raw), origin);
        return raw;
    }

    Net::Driftwell::DriftwellProtocolFactory factory;
    Net::Driftwell::DriftwellPeerManager peers;
};

TEST(DriftwellPeerManager, AddsStartsAndListsPeersInIdOrder)
{
    PeerManagerFixture f;
    std::vector<boost::shared_ptr<FakeStreamChannel>> streams;
    for (const std::string peer : {"b", "a", "c"})
        streams.push_back(f.Add(peer));
    // The events follow the order of arrival, b, a, c, while the listing below is sorted by peer
    // id.
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"added b", "added a", "added c"}));
    std::vector<std::string> ids;
    for (const Net::Driftwell::IDriftwellProtocolPtr& protocol : f.peers.GetProtocols())
        ids.push_back(protocol->GetPeerId());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
    // Each receiver reads its first header.
    for (const auto& stream : streams)
        EXPECT_EQ(stream->readRequests, (std::vector<std::size_t>{4}));
    EXPECT_TRUE(f.peers.HasPeer("a"));
    EXPECT_FALSE(f.peers.HasPeer("d"));
    // An unknown id gives an empty pointer, so a caller must test the result before using it.
    EXPECT_FALSE(f.peers.GetProtocol("d"));
    EXPECT_EQ(f.peers.GetProtocol("c")->GetPeerId(), "c");
}

TEST(DriftwellPeerManager, ASecondStreamOfAKnownPeerIsAbortedAndTheRecordStays)
{
    PeerManagerFixture f;
    const boost::shared_ptr<FakeStreamChannel> first = f.Add("a");
    const Net::Driftwell::IDriftwellProtocolPtr protocol = f.peers.GetProtocol("a");
    // Both streams have the default origin, Initiated, and here the record already in the table
    // wins. The next test uses the same two ids with Responded, and there the new stream wins.
    const boost::shared_ptr<FakeStreamChannel> second = f.Add("a");
    // The added event comes for the losing stream too, so the number of these events is not the
    // number of peers in the table.
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"added a", "added a"}));
    EXPECT_EQ(f.peers.GetProtocol("a"), protocol);
    EXPECT_EQ(f.peers.GetProtocols().size(), 1u);
    EXPECT_EQ(second->aborts, 1);
    EXPECT_EQ(first->aborts, 0);
}

// A record that loses to a new stream goes as RemovePeer lets it go, before the new
// one comes: the others see the peer leave and come back.
TEST(DriftwellPeerManager, AReplacedRecordIsRemovedBeforeTheNewOneIsAdded)
{
    PeerManagerFixture f;
    const boost::shared_ptr<FakeStreamChannel> first = f.Add("a", Net::Driftwell::PeerStreamOrigin::Responded);
    const Net::Driftwell::IDriftwellProtocolPtr protocol = f.peers.GetProtocol("a");
    const boost::shared_ptr<FakeStreamChannel> second = f.Add("a", Net::Driftwell::PeerStreamOrigin::Responded);
    f.RunAll();
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"added a", "removed a", "added a"}));
    EXPECT_NE(f.peers.GetProtocol("a"), protocol);
    EXPECT_EQ(f.peers.GetProtocols().size(), 1u);
    // The stream of a replaced record is closed, whereas a new stream that loses is aborted, as in
    // the test above.
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(second->closes + second->aborts, 0);
    EXPECT_EQ(second->readRequests, (std::vector<std::size_t>{4}));
}

TEST(DriftwellPeerManager, RemovingStopsTheReceiverAndRaisesOnlyForKnownPeers)
{
    PeerManagerFixture f;
    f.peers.RemovePeer("a");
    EXPECT_TRUE(f.events.Take().empty());
    const boost::shared_ptr<FakeStreamChannel> stream = f.Add("a");
    // Drops the "added a" event, so that the next Take shows the failure alone.
    f.events.Take();
    // Its receiver fails first (the peer closed its stream): started, not stopped.
    stream->CompleteRead("", boost::asio::error::eof);
    f.RunAll();
    // A failure is reported but does not remove the peer: its record stays until RemovePeer is
    // called.
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"failed a"}));
    bool seenWithout = false;
    // Asks the table from inside the event: the record must already be gone when subscribers hear
    // of the removal. The flag starts false, so an event that never came would fail the test as
    // well.
    f.mediator.SubscribePeerRemoved([&](const std::string& peer) { seenWithout = !f.peers.HasPeer(peer); });
    f.peers.RemovePeer("a");
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"removed a"}));
    EXPECT_TRUE(seenWithout);
    EXPECT_EQ(stream->closes, 1);
    EXPECT_EQ(stream->aborts, 1);
    // Removing the same peer twice is allowed, and the second call raises nothing.
    f.peers.RemovePeer("a");
    EXPECT_TRUE(f.events.Take().empty());
}

} // namespace
} // namespace Testing
} // namespace Tavrin
