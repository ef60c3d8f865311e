// The download engine over parts that write what they are asked into one journal,
// with the peers' events raised on a real mediator and the manual clock.
#include "Net/Driftwell/DriftwellEngine.h"

#include "DriftwellWireFixture.h"
#include "FakeDriftwellEngineParts.h"
#include "FakeDriftwellPeers.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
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

} // namespace
} // namespace Testing
} // namespace Tavrin
