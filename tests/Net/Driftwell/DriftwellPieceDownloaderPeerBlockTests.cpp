// The peer piece downloader over the real block requester and peers that write down
// what they are asked to send, on the manual clock.
#include "Net/Driftwell/DriftwellPieceDownloaderPeer.h"

#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "FakeDriftwellPeers.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellBlockRequester.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// The wait given to each AsyncDownloadPiece call. It runs on the manual clock, so it passes only
// when a test advances that clock.
const Chrono::steady_clock::duration Timeout = boost::chrono::seconds(30);

// Joins a real requester and downloader to one fake peer, "agent-42". Members are built in the
// order they are declared, whatever the initialiser list says: peers must come before a, and
// timers, info and peers before the requester that takes their addresses. The file size equals the
// piece size, so there is just piece 0, with no digests.
struct PeerPieceFixture : WireFixture
{
    // One piece of pieceLength bytes.
    PeerPieceFixture(std::uint64_t pieceLength, std::uint64_t blockLength)
        : content(PatternBytes(5, static_cast<std::size_t>(pieceLength)))
        , info(pieceLength, pieceLength, 0, Utility::ConstBufferDescriptor())
        , a(peers.Connect("agent-42"))
        , buffer(boost::make_shared<Utility::SimpleBuffer>(static_cast<std::size_t>(pieceLength)))
        , requester(Net::Driftwell::DriftwellBlockRequester::Create(service, &timers, &proxy, &info, &peers,
                                                                   "Tavrin.Net.Driftwell",
                                                                   "[DriftwellBlockRequester file.bin] "))
        , downloader(Net::Driftwell::DriftwellPieceDownloaderPeer::Create(&proxy, requester.get(), "agent-42", 0,
                                                                         blockLength))
    {
    }

    void Start()
    {
        // The handler captures the fixture and adds one text per call, so the length of outcomes
        // shows how often the downloader has answered.
        downloader->AsyncDownloadPiece(buffer, Timeout, [this](const boost::system::error_code& error) {
            outcomes.push_back(error ? std::string(std::strerror(error.value())) : "ok");
        });
    }

    void Block(std::uint64_t offset, std::uint64_t length)
    {
        // Piece 0 starts at the beginning of the file, so an offset in the piece is also the
        // offset in content.
        requester->BlockReceived("agent-42", 0, offset, length,
                                 Utility::ConstBufferDescriptor(content.data() + offset, static_cast<std::size_t>(length)));
        // Completion may be posted as a later work item, so the queue is run before the test looks
        // at outcomes.
        RunAll();
    }

    ManualClock clock;
    IO::ManagedTimerFactory timers;
    const std::string content;
    Net::Driftwell::DriftwellPieceInfo info;
    FakeDriftwellPeerManager peers;
    const boost::shared_ptr<FakeDriftwellProtocol> a;
    const boost::shared_ptr<Utility::SimpleBuffer> buffer;
    const boost::shared_ptr<Net::Driftwell::DriftwellBlockRequester> requester;
    const boost::shared_ptr<Net::Driftwell::DriftwellPieceDownloaderPeer> downloader;
    std::vector<std::string> outcomes;
};

TEST(DriftwellPieceDownloaderPeer, APieceIsCutIntoBlocksOfTheBlockLength)
{
    struct Case
    {
        std::uint64_t piece;
        std::uint64_t block;
        std::vector<std::string> wants;
    };
    // The last block takes what is left: 20000 = 2 * 8192 + 3616. A piece of 8193 bytes leaves a
    // block of 1 byte, and a block length of 0 acts as 1.
    const std::vector<Case> cases = {
        {8192, 8192, {"want 0 0 8192"}},
        {8193, 8192, {"want 0 0 8192", "want 0 8192 1"}},
        {20000, 8192, {"want 0 0 8192", "want 0 8192 8192", "want 0 16384 3616"}},
        {3, 1, {"want 0 0 1", "want 0 1 1", "want 0 2 1"}},
        {3, 0, {"want 0 0 1", "want 0 1 1", "want 0 2 1"}},
    };
    for (const Case& c : cases)
    {
        PeerPieceFixture f(c.piece, c.block);
        f.Start();
        // Nothing has been run on the service yet, so the requests must go out inside
        // AsyncDownloadPiece itself.
        EXPECT_EQ(f.a->sent, c.wants) << c.piece << " " << c.block;
        EXPECT_EQ(f.downloader->GetSource(), "Peer agent-42");
        EXPECT_EQ(f.downloader->GetPieceLength(), c.piece);
    }
}

TEST(DriftwellPieceDownloaderPeer, BlocksInAnyOrderCompleteThePieceOnceAfterTheLast)
{
    PeerPieceFixture f(20000, 8192);
    f.Start();
    // The short final block comes first, so reaching the end of the piece must not count as having
    // all of it.
    f.Block(16384, 3616);
    f.Block(0, 8192);
    EXPECT_TRUE(f.outcomes.empty());
    f.Block(8192, 8192);
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"ok"}));
    // Each block has to land at its own offset in the buffer, whatever the order of arrival.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(f.buffer->GetData()), 20000) == f.content);
}

TEST(DriftwellPieceDownloaderPeer, AFailedBlockEndsThePieceAndCancelsTheOthers)
{
    PeerPieceFixture f(20000, 8192);
    f.Start();
    f.Block(0, 8192);
    f.requester->CancelBlock("agent-42", 0, 8192, 8192); // as a time-out would: the block fails
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{std::strerror(ECANCELED)}));
    // Block 0 has arrived and block 8192 has failed, so 16384 is the one still open, and its
    // cancel is the last message.
    EXPECT_EQ(f.a->sent.back(), "cancel 0 16384 3616");
    // Neither a late block nor the passing of the whole time-out may add a second outcome.
    f.Block(16384, 3616);
    f.clock.Advance(Timeout);
    RunAWhile(f.service);
    EXPECT_EQ(f.outcomes.size(), 1u);
}

TEST(DriftwellPieceDownloaderPeer, AnUnknownPeerGivesConnectionResetInALaterWorkItem)
{
    PeerPieceFixture f(100, 8192);
    // The peer leaves before the download starts; the fixture's own pointer a keeps its record of
    // sent messages readable.
    f.peers.Disconnect("agent-42");
    f.Start();
    EXPECT_TRUE(f.outcomes.empty());
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{std::strerror(ECONNRESET)}));
    EXPECT_TRUE(f.a->sent.empty());
}

TEST(DriftwellPieceDownloaderPeer, CancelPostsCanceledOnceAndCancelsTheBlocks)
{
    PeerPieceFixture f(100, 50);
    f.Start();
    f.downloader->Cancel();
    // The second Cancel must add neither an outcome nor another pair of cancel messages.
    f.downloader->Cancel();
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{std::strerror(ECANCELED)}));
    EXPECT_EQ(f.a->sent,
              (std::vector<std::string>{"want 0 0 50", "want 0 50 50", "cancel 0 0 50", "cancel 0 50 50"}));
}

} // namespace
} // namespace Testing
} // namespace Tavrin
