// Two multiple-connection transports, initiator and responder, over a stand-in direct
// connection (kernel TCP through DirectLinkStandIn) and the local edge's relay move a
// large stream each way at once while the test cuts the direct path (the stream goes
// on over the relay), lets it reconnect (the stream comes back to it) and freezes it
// (silently dead: the stream moves to the relay once the round-trip time-out runs
// out). Nothing may be lost or arrive twice: equal SHA-256, the exact byte count and
// the end of stream after it.
//
// Each stage lets the writers go on to a mark and waits until both readers are
// there, so what each path must have carried is known whatever the machine's speed.
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnection.h"

#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/PeerToPeer/DirectLinkStandIn.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryEdgeRelay.h"
#include "Endpoint/PeerToPeer/StreamPump.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/SharedIOThreads.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::DirectLinkStandIn;
using Testing::DirectTransportStandIn;
using Testing::StreamPump;
typedef PeerToPeerTransportMultipleConnection Transport;

const std::uint64_t kMiB = 1ull << 20;
const std::uint64_t kStreamBytes = 512 * kMiB;

// Polls until the condition holds; false when the patience ran out first.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds patience = std::chrono::seconds(120))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One side's owner of its transport: passes the transport's information to the
// peer's transport, as the sessions' signalling would, and counts the reports.
class Signaling : public IPeerToPeerTransportHandler
{
public:
    boost::weak_ptr<IPeerToPeerTransport> peer;
    std::atomic<int> connected{0};
    std::atomic<int> failed{0};

private:
    void CandidateGatheringCompleteImpl(const IPeerToPeerTransportPtr& transport) override
    {
        const Utility::SimpleBuffer info = transport->GetTransportInfo();
        Pass(Utility::ConstBufferDescriptor(info));
    }
    void TransportConnectedImpl(const IPeerToPeerTransportPtr&) override { ++connected; }
    void TransportModifiedImpl(const IPeerToPeerTransportPtr&) override {}
    void TransportFailedImpl(const IPeerToPeerTransportPtr&) override { ++failed; }
    void HaveTransportInfoImpl(const IPeerToPeerTransportPtr&, Utility::ConstBufferDescriptor info) override
    {
        Pass(info);
    }
    void Pass(Utility::ConstBufferDescriptor info)
    {
        const IPeerToPeerTransportPtr to = peer.lock();
        if (to)
        {
            EXPECT_EQ(to->HandleTransportInfo(info), PeerToPeerTerminationReason::Success);
        }
    }
};

// The test's stream getter: the stand-in's TCP connection, else the session's own.
// It counts the streams it handed out of each kind.
struct StreamGetter
{
    std::shared_ptr<std::atomic<int>> direct = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> relay = std::make_shared<std::atomic<int>>(0);

    IO::Channels::IStreamChannelPtr operator()(const IPeerToPeerTransportPtr& transport) const
    {
        if (const auto stand = boost::dynamic_pointer_cast<DirectTransportStandIn>(transport))
        {
            ++*direct;
            return stand->GetStream();
        }
        ++*relay;
        return PeerToPeerSessionRawStreamChannel::GetStreamChannel(transport);
    }
};

// The bytes the edge forwarded each way on its one relay.
struct RelayBytes
{
    std::uint64_t up = 0;
    std::uint64_t down = 0;
};

struct CutRestoreFreeze : ::testing::Test
{
    CutRestoreFreeze()
    {
        Testing::ProcessLogCapture::Instance();
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, edge.CaFile());
    }
    ~CutRestoreFreeze() override
    {
        for (const boost::shared_ptr<Transport>& transport : {initiator, responder})
        {
            if (transport)
                transport->Abort();
        }
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, "");
    }

    boost::shared_ptr<Transport> Make(PeerToPeerSessionRole role, const StreamGetter& getter,
                                      const std::string& endpointId)
    {
        const Net::WebSocketUri relay("127.0.0.1", "/tavrin/edge/relay", "", edge.Port(), true);
        const std::vector<IPeerToPeerTransportFactoryPtr> factories{
            boost::make_shared<Testing::DirectTransportStandInFactory>(link.Port()),
            boost::make_shared<PeerToPeerTransportFactoryEdgeRelay>(relay, false, endpointId)};
        // Jitter 0: a lost connection is tried again 2.5 s later.
        return boost::make_shared<Transport>(IO::IOServiceSingleton::Instance()->GetIOService(), role,
                                             EndpointAddress(EndpointAddressType::Static, "peer"), getter, factories,
                                             [] { return 0.0; });
    }

    // The bytes the edge forwarded each way on the transports' one relay. The first call
    // finds the relay on the edge's list and keeps its id; later calls ask by that id,
    // which the edge answers also once the relay has ended (as it may once both ends
    // of stream have gone through and the transports close).
    RelayBytes Relayed()
    {
        RelayBytes bytes;
        if (relayId.empty())
        {
            const std::string relays = edge.Ask("relays");
            std::istringstream fields(relays);
            std::string ok, id, sides;
            fields >> ok;
            std::getline(fields >> std::ws, id, ',');
            std::getline(fields, sides, ',');
            if (ok != "ok" || id.empty() || sides != "2" || relays.find(' ', 3) != std::string::npos)
            {
                ADD_FAILURE() << "the edge has not one relay with both sides: \"" << relays << "\"";
                return bytes;
            }
            relayId = id;
        }
        const std::string answer = edge.Ask("forwarded " + relayId);
        unsigned long long up = 0, down = 0;
        if (std::sscanf(answer.c_str(), "ok %llu,%llu", &up, &down) != 2)
        {
            ADD_FAILURE() << "the edge's counts of relay " << relayId << ": \"" << answer << "\"";
            return bytes;
        }
        bytes.up = up;
        bytes.down = down;
        return bytes;
    }

    // Lets both writers go on to mark and waits until both readers have it.
    void MoveTo(std::uint64_t mark)
    {
        one->Allow(mark);
        two->Allow(mark);
        ASSERT_TRUE(WaitFor([&] { return one->receivedBytes() >= mark && two->receivedBytes() >= mark; },
                            std::chrono::seconds(300)))
            << "stalled at " << one->receivedBytes() << " and " << two->receivedBytes() << " of " << mark;
    }

    // Whether each side's getter handed out directs direct streams and one relay
    // stream, and both channels have taken them in (the channel is looked at under
    // the transport's mutex, which the hand-out ran under).
    bool StreamsIn(int directs)
    {
        return *initiatorGetter.direct >= directs && *responderGetter.direct >= directs &&
               *initiatorGetter.relay >= 1 && *responderGetter.relay >= 1 && initiator->GetChannel() &&
               responder->GetChannel();
    }

    Testing::LocalEdge edge;
    DirectLinkStandIn link;
    StreamGetter initiatorGetter;
    StreamGetter responderGetter;
    boost::shared_ptr<Signaling> initiatorOwner = boost::make_shared<Signaling>();
    boost::shared_ptr<Signaling> responderOwner = boost::make_shared<Signaling>();
    boost::shared_ptr<Transport> initiator;
    boost::shared_ptr<Transport> responder;
    boost::shared_ptr<StreamPump> one;
    boost::shared_ptr<StreamPump> two;
    std::string relayId;
};

TEST_F(CutRestoreFreeze, TheStreamLivesOnOverTheRelayWhileTheDirectPathIsCutRestoredAndFrozen)
{
    initiator = Make(PeerToPeerSessionRole::Initiator, initiatorGetter, "agent-a");
    responder = Make(PeerToPeerSessionRole::Responder, responderGetter, "agent-b");
    initiatorOwner->peer = responder;
    responderOwner->peer = initiator;
    responder->Start(responderOwner);
    initiator->Start(initiatorOwner);
    ASSERT_TRUE(WaitFor([&] { return StreamsIn(1); }));
    EXPECT_EQ(initiatorOwner->connected.load(), 1);
    EXPECT_EQ(responderOwner->connected.load(), 1);
    ASSERT_EQ(link.Pairs().size(), 1u);

    one = boost::make_shared<StreamPump>(initiator->GetChannel(), kStreamBytes, 1, true);
    two = boost::make_shared<StreamPump>(responder->GetChannel(), kStreamBytes, 2, true);
    std::future<std::string> sentOne = one->sent();
    std::future<std::string> sentTwo = two->sent();
    std::future<std::string> receivedOne = one->received();
    std::future<std::string> receivedTwo = two->received();
    std::future<boost::system::error_code> endOne = one->readEnd();
    std::future<boost::system::error_code> endTwo = two->readEnd();
    one->Allow(0);
    two->Allow(0);
    one->Start();
    two->Start();

    // Both paths up: the stream takes the direct one, connection 0.
    const std::uint64_t firstMark = 128 * kMiB;
    ASSERT_NO_FATAL_FAILURE(MoveTo(firstMark));
    const DirectLinkStandIn::PairBytes first = link.Pairs().at(0);
    EXPECT_GE(first.toResponder, firstMark / 2);
    EXPECT_GE(first.toInitiator, firstMark / 2);

    // Cut: every byte past the mark goes over the relay.
    link.Cut();
    const RelayBytes beforeCut = Relayed();
    const std::uint64_t cutMark = firstMark + 32 * kMiB;
    ASSERT_NO_FATAL_FAILURE(MoveTo(cutMark));
    const RelayBytes afterCut = Relayed();
    EXPECT_GE(afterCut.up - beforeCut.up, cutMark - firstMark);
    EXPECT_GE(afterCut.down - beforeCut.down, cutMark - firstMark);

    // Restored: the initiator connects again (2.5 s after the loss), the responder
    // follows its new information, and the stream comes back to the direct path.
    link.Restore();
    ASSERT_TRUE(WaitFor([&] { return StreamsIn(2); }));
    EXPECT_EQ(initiatorGetter.relay->load(), 1);
    EXPECT_EQ(responderGetter.relay->load(), 1);
    const std::uint64_t restoredMark = cutMark + 224 * kMiB;
    ASSERT_NO_FATAL_FAILURE(MoveTo(restoredMark));
    const DirectLinkStandIn::PairBytes second = link.Pairs().back();
    EXPECT_GE(second.toResponder, (restoredMark - cutMark) / 2);
    EXPECT_GE(second.toInitiator, (restoredMark - cutMark) / 2);

    // Frozen: nothing more crosses the direct path, the round-trip time-out stalls
    // it and the rest of the stream goes over the relay; then both ends of stream.
    link.Freeze();
    const RelayBytes beforeFreeze = Relayed();
    const DirectLinkStandIn::PairBytes frozen = link.Pairs().back();
    one->Allow(kStreamBytes);
    two->Allow(kStreamBytes);
    ASSERT_EQ(sentOne.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    ASSERT_EQ(sentTwo.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    const std::string digestOne = sentOne.get();
    const std::string digestTwo = sentTwo.get();
    ASSERT_EQ(digestOne.size(), 64u) << digestOne;
    ASSERT_EQ(digestTwo.size(), 64u) << digestTwo;
    ASSERT_EQ(receivedOne.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    ASSERT_EQ(receivedTwo.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(receivedOne.get(), digestTwo);
    EXPECT_EQ(receivedTwo.get(), digestOne);
    ASSERT_EQ(endOne.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    ASSERT_EQ(endTwo.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(endOne.get(), boost::asio::error::eof);
    EXPECT_EQ(endTwo.get(), boost::asio::error::eof);
    EXPECT_EQ(one->receivedBytes(), kStreamBytes);
    EXPECT_EQ(two->receivedBytes(), kStreamBytes);

    const RelayBytes afterFreeze = Relayed();
    EXPECT_GE(afterFreeze.up - beforeFreeze.up, kStreamBytes - restoredMark);
    EXPECT_GE(afterFreeze.down - beforeFreeze.down, kStreamBytes - restoredMark);
    // At most what was on its way through the link when it froze.
    const DirectLinkStandIn::PairBytes after = link.Pairs().back();
    EXPECT_LE(after.toResponder - frozen.toResponder, StreamPump::ChunkSize);
    EXPECT_LE(after.toInitiator - frozen.toInitiator, StreamPump::ChunkSize);
    EXPECT_EQ(initiatorOwner->failed.load(), 0);
    EXPECT_EQ(responderOwner->failed.load(), 0);
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
