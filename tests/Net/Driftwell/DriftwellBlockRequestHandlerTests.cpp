// The serving handler over a real disk file and peers that write down what they are
// asked to send; each Block's write completes when the test says so.
#include "Net/Driftwell/DriftwellBlockRequestHandler.h"

#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "FakeDriftwellPeers.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellPieceBitmap.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Support/TemporaryDirectory.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const std::string Prefix = "[DriftwellBlockRequestHandler file.bin] ";

// A file of 3 pieces of 10 bytes ("abcdefghij", "klmnopqrst", "uvwxyz"), of which
// pieces 0 and 2 are held.
struct HandlerFixture : WireFixture
{
    HandlerFixture()
        : path(folder.Path() / "file.bin")
        , info(26, 10, 0, Utility::ConstBufferDescriptor())
        , disk(path, boost::posix_time::from_iso_string("20150701T130509"))
        , bitmap(Held())
        , handler(Net::Driftwell::DriftwellBlockRequestHandler::Create(&proxy, &info, &disk, &bitmap, &peers,
                                                                       "Tavrin.Net.Driftwell", Prefix, 1 << 20))
        , a(peers.Connect("a"))
        , b(peers.Connect("b"))
    {
        std::ofstream(path.string()) << "abcdefghijklmnopqrstuvwxyz";
        disk.OpenForReading();
    }

    static Net::Driftwell::PieceBitset Held()
    {
        Net::Driftwell::PieceBitset held(3);
        held.set(0).set(2);
        return held;
    }

    TemporaryDirectory folder;
    const boost::filesystem::path path;
    Net::Driftwell::DriftwellPieceInfo info;
    Net::Driftwell::DriftwellDiskFile disk;
    Net::Driftwell::DriftwellPieceBitmap bitmap;
    FakeDriftwellPeerManager peers;
    const boost::shared_ptr<Net::Driftwell::DriftwellBlockRequestHandler> handler;
    const boost::shared_ptr<FakeDriftwellProtocol> a;
    const boost::shared_ptr<FakeDriftwellProtocol> b;
};

TEST(DriftwellBlockRequestHandler, APeersRequestsAreServedOneAfterAnotherInArrivalOrder)
{
    HandlerFixture f;
    f.handler->HandleWantBlock("a", 0, 0, 3);
    f.handler->HandleWantBlock("a", 0, 3, 3);
    f.handler->HandleWantBlock("a", 2, 4, 2);
    // The read runs in a work item of its own.
    EXPECT_TRUE(f.a->sent.empty());
    f.RunAll();
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 0 3 abc"}));
    // The next read waits for the write of the Block before it.
    f.a->CompleteBlock();
    f.RunAll();
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 0 3 abc", "block 0 3 3 def"}));
    f.a->CompleteBlock();
    f.RunAll();
    f.a->CompleteBlock();
    f.RunAll();
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 0 3 abc", "block 0 3 3 def", "block 2 4 2 yz"}));
    EXPECT_EQ(f.handler->GetQueuedCount("a"), 0u);
}

TEST(DriftwellBlockRequestHandler, TwoPeersAreServedSideBySide)
{
    HandlerFixture f;
    f.handler->HandleWantBlock("a", 0, 0, 2);
    f.handler->HandleWantBlock("a", 0, 2, 2);
    f.handler->HandleWantBlock("b", 2, 0, 2);
    f.handler->HandleWantBlock("b", 2, 2, 2);
    f.RunAll();
    // a's write is slow; b goes on.
    f.b->CompleteBlock();
    f.RunAll();
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 0 2 ab"}));
    EXPECT_EQ(f.b->sent, (std::vector<std::string>{"block 2 0 2 uv", "block 2 2 2 wx"}));
}

TEST(DriftwellBlockRequestHandler, AMissingPieceIsRefusedWithItsLineAndNothingQueued)
{
    ProcessLogCapture& log = DriftwellLogLines();
    HandlerFixture f;
    const std::size_t before = log.Count("E " + Prefix + "Piece unavailable: 1");
    f.handler->HandleWantBlock("a", 1, 0, 5);
    EXPECT_EQ(log.Count("E " + Prefix + "Piece unavailable: 1"), before + 1);
    EXPECT_EQ(f.handler->GetQueuedCount("a"), 0u);
    f.handler->HandleWantBlock("a", 0, 0, 1);
    f.RunAll();
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 0 1 a"}));
    EXPECT_EQ(log.Count("D " + Prefix + "Received peer block request from a (0,0,1)"), 1u);
}

TEST(DriftwellBlockRequestHandler, CancelRemovesEveryPendingCopyButNotTheBlockUnderWay)
{
    HandlerFixture f;
    f.handler->HandleCancelBlock("a", 0, 0, 1);
    for (const auto& request : {std::make_pair(0, 1), std::make_pair(1, 1), std::make_pair(2, 1),
                                std::make_pair(1, 1), std::make_pair(3, 1)})
        f.handler->HandleWantBlock("a", 0, request.first, request.second);
    f.RunAll();
    f.handler->HandleCancelBlock("a", 0, 0, 1);
    f.handler->HandleCancelBlock("a", 0, 1, 1);
    f.handler->HandleCancelBlock("b", 0, 2, 1);
    EXPECT_EQ(f.handler->GetQueuedCount("a"), 3u);
    for (int i = 0; i < 2; ++i)
    {
        f.a->CompleteBlock();
        f.RunAll();
    }
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 0 1 a", "block 0 2 1 c", "block 0 3 1 d"}));
}

TEST(DriftwellBlockRequestHandler, AFailedWriteIsLoggedAndTheNextRequestServed)
{
    ProcessLogCapture& log = DriftwellLogLines();
    HandlerFixture f;
    f.handler->HandleWantBlock("a", 0, 0, 1);
    f.handler->HandleWantBlock("a", 0, 1, 1);
    f.RunAll();
    f.a->CompleteBlock(boost::asio::error::connection_reset);
    f.RunAll();
    EXPECT_EQ(log.Count("E " + Prefix + "Send block to a failed (0,0,1)\nConnection reset by peer (system:104)"), 1u);
    EXPECT_EQ(f.a->sent.back(), "block 0 1 1 b");
    f.a->CompleteBlock();
    f.RunAll();
    EXPECT_EQ(log.Count("D " + Prefix + "Send block to a succeeded (0,1,1)"), 1u);
}

TEST(DriftwellBlockRequestHandler, APeerGoneWhenItsTurnComesLosesItsQueueSilently)
{
    HandlerFixture f;
    f.handler->HandleWantBlock("a", 0, 0, 1);
    f.handler->HandleWantBlock("a", 0, 1, 1);
    f.RunAll();
    f.peers.Disconnect("a");
    f.a->CompleteBlock();
    f.RunAll();
    EXPECT_EQ(f.handler->GetQueuedCount("a"), 0u);
    EXPECT_EQ(f.a->sent.size(), 1u);
    // A later request under the same id starts afresh.
    const boost::shared_ptr<FakeDriftwellProtocol> again = f.peers.Connect("a");
    f.handler->HandleWantBlock("a", 2, 0, 1);
    f.RunAll();
    EXPECT_EQ(again->sent, (std::vector<std::string>{"block 2 0 1 u"}));
}

// A peer removed while a Block to it was being written was never served again: the
// Block's completion went with the old stream's sender, so its queue stayed busy for
// the stream that took its place. Its queue now goes with it, and a late completion
// of the old Block does not end the new stream's.
TEST(DriftwellBlockRequestHandler, RegressionAPeerRemovedWhileABlockWasUnderWayIsServedWhenItComesBack)
{
    HandlerFixture f;
    f.handler->HandleWantBlock("a", 0, 0, 3);
    f.handler->HandleWantBlock("a", 0, 3, 3);
    f.RunAll();
    ASSERT_EQ(f.a->blockHandlers.size(), 1u);
    const Net::Driftwell::IDriftwellProtocol::SendHandler late = f.a->blockHandlers.front();
    f.a->blockHandlers.clear();
    f.peers.Disconnect("a");
    f.handler->PeerRemoved("a");
    EXPECT_EQ(f.handler->GetQueuedCount("a"), 0u);
    const auto again = f.peers.Connect("a");
    f.handler->HandleWantBlock("a", 2, 0, 3);
    f.handler->HandleWantBlock("a", 2, 3, 3);
    f.RunAll();
    EXPECT_EQ(again->sent, (std::vector<std::string>{"block 2 0 3 uvw"}));
    late(boost::system::error_code());
    f.RunAll();
    EXPECT_EQ(again->sent, (std::vector<std::string>{"block 2 0 3 uvw"}));
    again->CompleteBlock();
    f.RunAll();
    EXPECT_EQ(again->sent, (std::vector<std::string>{"block 2 0 3 uvw", "block 2 3 3 xyz"}));
}

TEST(DriftwellBlockRequestHandler, AnnouncesPiecesToEveryPeerAndSendsTheBitmap)
{
    HandlerFixture f;
    f.handler->AnnouncePiece(1);
    f.handler->SendPieceBitmap("b");
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"have 1"}));
    EXPECT_EQ(f.b->sent, (std::vector<std::string>{"have 1", "bitmap 101"}));
    f.peers.Disconnect("a");
    f.peers.Disconnect("b");
    f.handler->AnnouncePiece(2);
    EXPECT_EQ(f.a->sent.size(), 1u);
}

// "Nothing limits how many requests a peer may queue", and the handler allocated the
// length a peer asked for: a peer could make it hold any amount. Now a peer keeps at
// most 65,536 waiting and may not ask for more than the longest block; beyond either,
// the request is dropped with an Error line.
TEST(DriftwellBlockRequestHandler, RegressionAPeerCannotQueueWithoutBound)
{
    ProcessLogCapture& log = DriftwellLogLines();
    HandlerFixture f;
    const std::size_t limit = Net::Driftwell::DriftwellBlockRequestHandler::MaximumPendingRequests;
    EXPECT_EQ(limit, 65536u);
    for (std::size_t i = 0; i < limit + 10; ++i)
        f.handler->HandleWantBlock("a", 0, i % 10, 1);
    // One being served and the limit waiting.
    EXPECT_EQ(f.handler->GetQueuedCount("a"), limit + 1);
    EXPECT_EQ(log.Count("E " + Prefix + "Too many block requests from a, dropped: (0,1,1)"), 1u);
    f.handler->HandleWantBlock("b", 0, 0, (1 << 20) + 1);
    EXPECT_EQ(f.handler->GetQueuedCount("b"), 0u);
    EXPECT_EQ(log.Count("E " + Prefix + "Block request from b too long, dropped: (0,0,1048577)"), 1u);
    f.handler->HandleWantBlock("b", 0, 0, 1 << 20);
    EXPECT_EQ(f.handler->GetQueuedCount("b"), 1u);
}

// A read of a held piece that fails (the file cut short behind our back) used to
// escape the work item, or leave the peer busy for good. Now it is logged with the
// request, that request is dropped, and the peer's next request is answered.
TEST(DriftwellBlockRequestHandler, RegressionAFailedDiskReadLeavesThePeerServed)
{
    ProcessLogCapture& log = DriftwellLogLines();
    HandlerFixture f;
    boost::filesystem::resize_file(f.path, 12);
    f.handler->HandleWantBlock("a", 2, 0, 2);
    f.handler->HandleWantBlock("a", 0, 8, 2);
    f.RunAll();
    EXPECT_EQ(f.a->sent, (std::vector<std::string>{"block 0 8 2 ij"}));
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("E " + Prefix + "Read block for a failed (2,0,2)\n", 0) == 0;
                            }),
              1);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
