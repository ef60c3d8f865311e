// The download engine over parts that write what they are asked into one journal,
// with the peers' events raised on a real mediator and the manual clock.
#include "Net/Driftwell/DriftwellEngine.h"

#include "DriftwellWireFixture.h"
#include "FakeDriftwellEngineParts.h"
#include "FakeDriftwellPeers.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/FakeStreamChannel.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellPeerManager.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

struct EngineFixture : WireFixture
{
    // A file of three pieces of 10 bytes and a last one of 4, with or without a
    // tracker (and so an initiator).
    explicit EngineFixture(bool tracked = true)
        : info(34, 10, 0, Utility::ConstBufferDescriptor())
        , disk(folder.Path() / "file.bin", boost::posix_time::from_iso_string("20150701T130509"))
        , requests(journal)
        , serving(journal)
        , tracker(journal)
        , initiator(journal)
        , requester(journal)
        , coordinator(journal)
        , engine(service, &timers, &proxy, &info, &mediator, &disk, &requests, &peers, &serving,
                 tracked ? &tracker : nullptr, tracked ? &initiator : nullptr, &requester, &coordinator, "me")
    {
        disk.Create();
    }

    void Start()
    {
        engine.StartDownloading([this] { ++completions; });
    }

    // A peer connected: its protocol in the table, then the peer-added event.
    boost::shared_ptr<FakeDriftwellProtocol> Add(const std::string& peer)
    {
        const auto protocol = peers.Connect(peer);
        mediator.RaisePeerAdded(peer);
        return protocol;
    }

    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(journal);
        return taken;
    }

    ManualClock clock;
    IO::ManagedTimerFactory timers;
    TemporaryDirectory folder;
    Net::Driftwell::DriftwellPieceInfo info;
    Net::Driftwell::DriftwellDiskFile disk;
    FakeDriftwellPeerManager peers;
    Journal journal;
    FakeDriftwellRequests requests;
    FakeDriftwellServing serving;
    FakeDriftwellTracker tracker;
    FakeDriftwellInitiator initiator;
    FakeDriftwellRequester requester;
    FakeDriftwellCoordinator coordinator;
    Net::Driftwell::DriftwellEngine engine;
    int completions = 0;
};

TEST(DriftwellEngine, WithATrackerTheDownloadStartsOnAnEmptyAnswer)
{
    EngineFixture f;
    f.Start();
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"tracker start"}));
    f.mediator.RaiseTrackerPeersReceived({});
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"coordinator start"}));
    // Later answers only feed the initiator.
    f.mediator.RaiseTrackerPeersReceived({});
    f.mediator.RaiseTrackerPeersReceived({"a"});
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"initiator peers a"}));
}

TEST(DriftwellEngine, WithoutATrackerTheDownloadStartsAtOnce)
{
    EngineFixture f(false);
    f.Start();
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"coordinator start"}));
}

// Every listed peer failing to connect starts the download at the last failure; our
// own id in the list is not waited for.
TEST(DriftwellEngine, TheDownloadStartsWhenEveryListedPeerFailed)
{
    EngineFixture f;
    f.Start();
    f.mediator.RaiseTrackerPeersReceived({"a", "me", "b"});
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"tracker start", "initiator peers a b"}));
    f.mediator.RaisePeerConnectFailed("a");
    EXPECT_TRUE(f.Take().empty());
    // A second answer while counting down does not reset the count.
    f.mediator.RaiseTrackerPeersReceived({"c", "d", "e"});
    f.mediator.RaisePeerConnectFailed("b");
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"initiator peers c d e", "coordinator start"}));
}

// Peers never served each other: nobody sent Unchoke or a PieceBitmap, every peer
// kept choking and every piece went to HTTP. An added peer is unchoked and told what
// we hold, and the download waits for its bitmap, PeerBitmapWait at the longest.
TEST(DriftwellEngine, RegressionAnAddedPeerIsUnchokedAndToldOurPiecesAndTheStartWaitsForItsBitmap)
{
    EngineFixture f;
    f.Start();
    f.mediator.RaiseTrackerPeersReceived({"a", "b"});
    f.Take();
    const auto a = f.Add("a");
    EXPECT_EQ(a->sent, (std::vector<std::string>{"unchoke"}));
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"initiator connected a", "our bitmap to a"}));
    f.mediator.RaisePeerConnectFailed("b");
    EXPECT_TRUE(f.Take().empty());
    f.mediator.RaisePieceBitmapReceived("a", Net::Driftwell::PieceBitset(std::string("01")));
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"coordinator bitmap a 1000", "coordinator start"}));
}

TEST(DriftwellEngine, WithoutABitmapTheStartComesPeerBitmapWaitAfterTheFirstPeer)
{
    EngineFixture g;
    g.Start();
    g.Add("a");
    g.clock.Advance(boost::chrono::seconds(1));
    g.Add("b");
    g.Take();
    g.clock.Advance(Net::Driftwell::DriftwellEngine::PeerBitmapWait - boost::chrono::seconds(1) -
                    boost::chrono::nanoseconds(1));
    RunAWhile(g.service);
    EXPECT_TRUE(g.Take().empty());
    g.clock.Advance(boost::chrono::nanoseconds(1));
    RunUntil(g.service, [&] { return !g.journal.empty(); });
    EXPECT_EQ(g.Take(), (std::vector<std::string>{"coordinator start"}));
    EXPECT_EQ(Net::Driftwell::DriftwellEngine::PeerBitmapWait, boost::chrono::seconds(2));
}

// A failed download kept its record and its error until a restart: its end was never
// posted. It is now, once, unless our own stop ended it (which posted it already).
TEST(DriftwellEngine, RegressionAFailedDownloadPostsItsCompletionOnce)
{
    EngineFixture f(false);
    f.Start();
    const auto full = boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
    f.mediator.RaiseDownloadFailed(full);
    f.RunAll();
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"coordinator start", "coordinator stop",
                                                  "requests complete " + std::to_string(ENOSPC)}));
    // The cancelled failure that the engine's own stop of the coordinator brings.
    f.mediator.RaiseDownloadFailed(boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
    f.RunAll();
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"requests complete " + std::to_string(ECANCELED)}));
}

TEST(DriftwellEngine, AFailureAfterOurOwnStopPostsNothingMore)
{
    EngineFixture g;
    g.Start();
    g.mediator.RaiseTrackerPeersReceived({});
    g.engine.StopDownloading();
    g.mediator.RaiseDownloadFailed(boost::system::errc::make_error_code(boost::system::errc::operation_canceled));
    g.RunAll();
    EXPECT_EQ(g.completions, 1);
    EXPECT_EQ(g.Take(), (std::vector<std::string>{"tracker start", "coordinator start", "coordinator stop",
                                                  "tracker stop", "requests complete " + std::to_string(ECANCELED)}));
}

TEST(DriftwellEngine, BlocksBitmapsAndHavesOutsideTheFileAreDropped)
{
    EngineFixture f;
    f.Add("a");
    f.Take();
    typedef std::vector<std::string> Lines;
    f.mediator.RaiseWantBlockReceived("a", 3, 0, 4);
    f.mediator.RaiseWantBlockReceived("a", 3, 0, 5);
    f.mediator.RaiseWantBlockReceived("a", 3, 4, 0);
    f.mediator.RaiseWantBlockReceived("a", 3, 5, 0);
    f.mediator.RaiseWantBlockReceived("a", 0, 1, std::numeric_limits<std::uint64_t>::max());
    f.mediator.RaiseWantBlockReceived("a", 4, 0, 1);
    f.mediator.RaiseCancelBlockReceived("a", 0, 2, 8);
    f.mediator.RaiseCancelBlockReceived("a", 0, 2, 9);
    f.mediator.RaiseBlockReceived("a", 1, 0, 10, Utility::ConstBufferDescriptor());
    f.mediator.RaiseBlockReceived("a", 1, 1, 10, Utility::ConstBufferDescriptor());
    EXPECT_EQ(f.Take(), (Lines{"serve a 3 0 4", "serve a 3 4 0", "unserve a 0 2 8", "block a 1 0 10"}));
    f.mediator.RaisePieceBitmapReceived("a", Net::Driftwell::PieceBitset(5, 31));
    f.mediator.RaisePieceBitmapReceived("a", Net::Driftwell::PieceBitset(4, 15));
    f.mediator.RaiseHavePieceReceived("a", 4);
    f.mediator.RaiseHavePieceReceived("a", 3);
    EXPECT_EQ(f.Take(), (Lines{"coordinator bitmap a 1111", "coordinator have a 3"}));
}

TEST(DriftwellEngine, ACompletedDownloadLetsWholePeersGoAndServesTheRest)
{
    EngineFixture f;
    f.Start();
    const auto whole = f.Add("a");
    whole->peerBitmap = Net::Driftwell::PieceBitset(4, 15);
    const auto partial = f.Add("b");
    partial->peerBitmap = Net::Driftwell::PieceBitset(4, 7);
    f.Take();
    f.mediator.RaisePieceDownloaded(3, 4);
    f.mediator.RaiseDownloadCompleted();
    f.RunAll();
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"announce 3", "tracker piece 4", "initiator stop",
                                                  "requests complete 0"}));
    EXPECT_FALSE(f.peers.HasPeer("a"));
    EXPECT_TRUE(f.peers.HasPeer("b"));
    EXPECT_EQ(f.completions, 0);
    EXPECT_TRUE(f.disk.IsOpen());
    EXPECT_FALSE(f.disk.IsWritable());
    // The last peer failing ends the file's work.
    f.mediator.RaisePeerFailed("b");
    f.RunAll();
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(f.Take(), (std::vector<std::string>{}));
}

TEST(DriftwellEngine, AStopBeforeTheStartLeavesTheCoordinatorAndPostsTheCompletion)
{
    EngineFixture f;
    f.Start();
    f.engine.StopDownloading();
    EXPECT_TRUE(f.engine.IsStopped());
    f.RunAll();
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"tracker start", "tracker stop"}));
}

// One end of a pair of peers, over the real peer table: the streams it is handed come
// as they do in the file, the ones it opened itself from the connection initiator
// straight to the table, the ones the remote peer opened through the engine.
struct Side : WireFixture
{
    Side(const std::string& own, const std::string& remote)
        : info(34, 10, 0, Utility::ConstBufferDescriptor())
        , disk(folder.Path() / "file.bin", boost::posix_time::from_iso_string("20150701T130509"))
        , factory(proxy, mediator, L"file.bin", 4, 8192)
        , peers(mediator, factory, own)
        , requests(journal)
        , serving(journal)
        , requester(journal)
        , engine(service, &timers, &proxy, &info, &mediator, &disk, &requests, &peers, &serving, nullptr, nullptr,
                 &requester, nullptr, own)
        , remote(remote)
    {
    }

    boost::shared_ptr<FakeStreamChannel> Opened()
    {
        const auto stream = boost::make_shared<FakeStreamChannel>(service);
        peers.AddPeer(remote, boost::make_shared<IO::Channels::ManagedStreamChannel>(stream),
                      Net::Driftwell::PeerStreamOrigin::Initiated);
        RunAll();
        return stream;
    }
    boost::shared_ptr<FakeStreamChannel> Answered()
    {
        const auto stream = boost::make_shared<FakeStreamChannel>(service);
        engine.AddPeer(remote, boost::make_shared<IO::Channels::ManagedStreamChannel>(stream));
        RunAll();
        return stream;
    }
    // A stream of each side's session, ours first or the remote's first.
    std::pair<boost::shared_ptr<FakeStreamChannel>, boost::shared_ptr<FakeStreamChannel>> OpenedAndAnswered(
        bool ownFirst)
    {
        if (ownFirst)
        {
            const auto opened = Opened();
            return std::make_pair(opened, Answered());
        }
        const auto answered = Answered();
        return std::make_pair(Opened(), answered);
    }
    // The remote peer ended the stream.
    void Ends(const boost::shared_ptr<FakeStreamChannel>& stream)
    {
        stream->CompleteRead("", boost::asio::error::eof);
        RunAll();
    }

    static bool IsLive(const boost::shared_ptr<FakeStreamChannel>& stream)
    {
        return stream->closes == 0 && stream->aborts == 0;
    }

    IO::ManagedTimerFactory timers;
    TemporaryDirectory folder;
    Net::Driftwell::DriftwellPieceInfo info;
    Net::Driftwell::DriftwellDiskFile disk;
    Net::Driftwell::DriftwellProtocolFactory factory;
    Net::Driftwell::DriftwellPeerManager peers;
    Journal journal;
    FakeDriftwellRequests requests;
    FakeDriftwellServing serving;
    FakeDriftwellRequester requester;
    Net::Driftwell::DriftwellEngine engine;
    const std::string remote;
};

// Two peers that opened sessions to each other at once each kept a different one: the
// table kept the first stream of a peer it dialled and the engine let a stream the
// peer dialled replace any other, so each side kept the session the other had aborted
// and neither peer was served. Both sides now keep the session that the peer with the
// lower id opened, whichever stream arrived first.
TEST(DriftwellEngine, RegressionPeersThatOpenSessionsToEachOtherAtOnceKeepTheSameOne)
{
    // Peer x's id and y's, and which stream comes first at each: its own session's or
    // the other's.
    const std::tuple<const char*, const char*, bool, bool> cases[] = {
        {"a", "b", true, true},  {"a", "b", true, false},  {"a", "b", false, true},  {"a", "b", false, false},
        {"b", "a", true, true},  {"b", "a", true, false},  {"b", "a", false, true},  {"b", "a", false, false},
    };
    for (const auto& row : cases)
    {
        const std::string xId = std::get<0>(row);
        const std::string yId = std::get<1>(row);
        const bool xOwnFirst = std::get<2>(row);
        const bool yOwnFirst = std::get<3>(row);
        SCOPED_TRACE(xId + " and " + yId + (xOwnFirst ? ", x's own first" : ", y's first at x") +
                     (yOwnFirst ? ", y's own first" : ", x's first at y"));
        Side x(xId, yId);
        Side y(yId, xId);
        // Each session's two ends: the one its opener holds and the one its answerer holds.
        const auto atX = x.OpenedAndAnswered(xOwnFirst);
        const auto atY = y.OpenedAndAnswered(yOwnFirst);
        const auto& xOpenedAtX = atX.first;
        const auto& yOpenedAtX = atX.second;
        const auto& yOpenedAtY = atY.first;
        const auto& xOpenedAtY = atY.second;
        const bool xKeepsItsOwn = xId < yId;
        EXPECT_EQ(Side::IsLive(xOpenedAtX), xKeepsItsOwn);
        EXPECT_EQ(Side::IsLive(xOpenedAtY), xKeepsItsOwn);
        EXPECT_EQ(Side::IsLive(yOpenedAtX), !xKeepsItsOwn);
        EXPECT_EQ(Side::IsLive(yOpenedAtY), !xKeepsItsOwn);
        EXPECT_TRUE(x.peers.HasPeer(yId));
        EXPECT_TRUE(y.peers.HasPeer(xId));
    }
}

// Outside a simultaneous open the table keeps its rules: a peer that dials us again has
// given up its old session, so its new stream is taken; we dial a peer once, so a
// second stream of ours loses to the first; and once a peer's stream has ended (the
// engine removes the peer), the next stream of either side is taken, also a peer's
// reconnecting after its session dropped when the one it replaces was ours.
TEST(DriftwellEngine, AStreamAfterAnEndedOneOrOfTheSameSideFollowsTheTablesRules)
{
    struct Case
    {
        const char* own;
        const char* remote;
        bool firstOurs;
        bool firstEnds;
        bool secondOurs;
        bool secondKept;
    };
    const Case cases[] = {
        {"a", "b", false, false, false, true}, {"b", "a", false, false, false, true},
        {"a", "b", true, false, true, false},  {"b", "a", true, false, true, false},
        {"a", "b", true, true, false, true},   {"b", "a", true, true, false, true},
        {"a", "b", false, true, true, true},   {"b", "a", false, true, true, true},
        {"a", "b", true, true, true, true},    {"a", "b", false, true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.own) + " with " + c.remote + (c.firstOurs ? ": ours" : ": theirs") +
                     (c.firstEnds ? " ends, then " : ", then ") + (c.secondOurs ? "ours" : "theirs"));
        Side side(c.own, c.remote);
        const auto first = c.firstOurs ? side.Opened() : side.Answered();
        if (c.firstEnds)
        {
            side.Ends(first);
            EXPECT_FALSE(side.peers.HasPeer(c.remote));
        }
        const auto second = c.secondOurs ? side.Opened() : side.Answered();
        EXPECT_EQ(Side::IsLive(second), c.secondKept);
        EXPECT_EQ(Side::IsLive(first), !c.secondKept && !c.firstEnds);
        EXPECT_TRUE(side.peers.HasPeer(c.remote));
    }
}

// A stream that took the place of a peer's record left the old stream's block requests
// to wait out the piece time-out (their WantBlocks went down a stream now closed), and
// the serving of a Block to the old stream never ended, so the peer was never served
// again. The record's removal now fails the one and ends the other.
TEST(DriftwellEngine, RegressionAReplacedStreamsRequestsFailAndItsServingEnds)
{
    Side side("a", "b");
    const auto first = side.Answered();
    side.journal.clear();
    const auto second = side.Answered();
    EXPECT_FALSE(Side::IsLive(first));
    EXPECT_EQ(side.journal, (std::vector<std::string>{"requester failed b", "unserve all b", "our bitmap to b"}));
    // So does a removal of the peer for any other reason.
    side.journal.clear();
    side.Ends(second);
    EXPECT_EQ(side.journal, (std::vector<std::string>{"requester failed b", "requester failed b", "unserve all b"}));
}

} // namespace
} // namespace Testing
} // namespace Tavrin
