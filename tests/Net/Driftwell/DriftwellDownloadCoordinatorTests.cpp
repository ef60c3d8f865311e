// The download coordinator over piece downloaders that the test completes, real
// piece hashes, a real disk file and an in-memory piece bitmap.
#include "Net/Driftwell/DriftwellDownloadCoordinator.h"

#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "FakeDriftwellPeers.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellPieceBitmap.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "ScriptedPieceDownloaders.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// Runs a real coordinator from Start to its end without a network: Start takes downloaders from a
// scripted factory, the test completes them with right bytes, wrong bytes or an error, and RunAll
// lets the coordinator deal with the results. What it raises on the mediator lands as text in the
// fixture's `raised`, while log lines, the downloaders made and the piece bitmap show how it got
// there. The tests that count rounds allow one download at a time, so that one completion settles
// one piece.
const std::string Prefix = "[DriftwellDownloadCoordinator file.bin] ";
const std::uint64_t PieceSize = 100;

// Character i sets piece i, so "001" holds piece 2 alone. The bitset's own string constructor
// counts from the other end, with the last character as bit 0.
Net::Driftwell::PieceBitset Bits(const std::string& text)
{
    Net::Driftwell::PieceBitset bits(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        bits[i] = text[i] == '1';
    return bits;
}

// Members are initialised in the order of their declaration: the hashes need the content, the
// piece info needs both, and the coordinator takes plain pointers to the parts above it. Keep it
// below them, so that its reference is also released before they are destroyed.
struct CoordinatorFixture : WireFixture
{
    // A file of `pieces` pieces (the last one 50 bytes), holding those marked '1'.
    explicit CoordinatorFixture(std::size_t pieces, const std::string& held = std::string(),
                                std::uint32_t maxDownloads = 16, std::uint64_t pieceSize = PieceSize)
        : content(PatternBytes(3, static_cast<std::size_t>(pieceSize * (pieces - 1) + pieceSize / 2)))
        , hashes(PieceHashesOf(content, pieceSize, Utility::HashAlgorithmType::Sha256))
        , info(content.size(), pieceSize, 32, Utility::ConstBufferDescriptor(*hashes))
        , hash(Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256))
        , bitmap(held.empty() ? Net::Driftwell::PieceBitset(pieces) : Bits(held))
        , disk(folder.Path() / "file.bin", boost::posix_time::from_iso_string("20150701T130509"))
        , factory([this](std::size_t piece) { return info.GetPieceLength(piece); })
        , coordinator(Net::Driftwell::DriftwellDownloadCoordinator::Create(
              &proxy, &info, &mediator, &disk, &bitmap, &peers, &factory, hash.get(), maxDownloads,
              boost::chrono::seconds(300), "Tavrin.Net.Driftwell", Prefix, 1))
    {
        disk.Create();
        mediator.SubscribePieceDownloaded(
            [this](std::size_t piece, std::uint64_t length) {
                raised.push_back("piece " + std::to_string(piece) + " " + std::to_string(length));
            });
        mediator.SubscribeDownloadCompleted([this] { raised.push_back("completed"); });
        mediator.SubscribeDownloadFailed(
            [this](const boost::system::error_code& e) { raised.push_back("failed " + std::to_string(e.value())); });
    }

    // The last piece is shorter than the piece size: of three pieces (250 bytes in all), piece 2
    // is bytes 200 to 249.
    std::string Bytes(std::size_t piece) const
    {
        return content.substr(piece * info.GetPieceSize(), static_cast<std::size_t>(info.GetPieceLength(piece)));
    }

    // Completes every pending download: the right bytes, or an error.
    void CompleteAll(const boost::system::error_code& error = boost::system::error_code())
    {
        // One call is one round: downloads that the coordinator starts in answer, during RunAll,
        // stay pending until the next call.
        for (const auto& downloader : factory.Pending())
            downloader->Complete(error, Bytes(downloader->piece));
        RunAll();
    }

    static boost::system::error_code Error(int code) { return boost::system::error_code(code, boost::system::generic_category()); }

    TemporaryDirectory folder;
    const std::string content;
    const boost::shared_ptr<Utility::SimpleBuffer> hashes;
    Net::Driftwell::DriftwellPieceInfo info;
    const std::unique_ptr<Utility::IHashAlgorithm> hash;
    Net::Driftwell::DriftwellPieceBitmap bitmap;
    Net::Driftwell::DriftwellDiskFile disk;
    FakeDriftwellPeerManager peers;
    ScriptedPieceDownloaderFactory factory;
    const boost::shared_ptr<Net::Driftwell::DriftwellDownloadCoordinator> coordinator;
    std::vector<std::string> raised;
};

TEST(DriftwellDownloadCoordinator, TenPiecesStartTenDownloadsWithSixteenBuffers)
{
    ProcessLogCapture& log = DriftwellLogLines();
    CoordinatorFixture f(10);
    f.coordinator->Start();
    EXPECT_TRUE(f.coordinator->IsStarted());
    EXPECT_EQ(log.Count("I " + Prefix + "Iteration 0, Pieces to Download 10"), 1u);
    EXPECT_EQ(f.factory.made.size(), 10u);
    EXPECT_EQ(f.coordinator->GetActiveCount(), 10u);
    // Ten of the sixteen buffers are with the running downloads, one each.
    EXPECT_EQ(f.coordinator->GetBufferCount(), 6u);
    for (const auto& downloader : f.factory.made)
    {
        EXPECT_EQ(downloader->kind, "http " + std::to_string(downloader->piece));
        EXPECT_EQ(downloader->timeout, boost::chrono::seconds(300));
    }
    f.CompleteAll();
    EXPECT_EQ(f.raised.size(), 11u);
    EXPECT_EQ(f.raised.back(), "completed");
    EXPECT_EQ(log.Count("I " + Prefix + "Successful download"), 1u);
    EXPECT_EQ(f.bitmap.GetMissingCount(), 0u);
    f.disk.Close();
    std::ifstream in((f.folder.Path() / "file.bin").string(), std::ios::binary);
    // A plain == in place of EXPECT_EQ keeps 950 raw bytes out of a failure message.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == f.content);
}

TEST(DriftwellDownloadCoordinator, AResumedFileCountsOnlyItsMissingPieces)
{
    ProcessLogCapture& log = DriftwellLogLines();
    CoordinatorFixture f(10, "1101101101");
    f.coordinator->Start();
    EXPECT_EQ(log.Count("I " + Prefix + "Iteration 0, Pieces to Download 3"), 1u);
    std::vector<std::size_t> pieces;
    for (const auto& downloader : f.factory.made)
        pieces.push_back(downloader->piece);
    // The zeros of the bitmap are at 2, 5 and 8; which of them starts first is not checked.
    std::sort(pieces.begin(), pieces.end());
    EXPECT_EQ(pieces, (std::vector<std::size_t>{2, 5, 8}));
}

TEST(DriftwellDownloadCoordinator, APieceGoesToAPeerThatHoldsItAndDoesNotChokeElseToHttp)
{
    CoordinatorFixture f(3, "", 1);
    const auto choking = f.peers.Connect("a");
    // a holds everything, yet gets no download while it chokes.
    choking->peerChoking = true;
    choking->peerBitmap = Bits("111");
    // b's bitmap has two bits for a file of three pieces; piece 2, past its end, counts as not
    // held.
    f.peers.Connect("b")->peerBitmap = Bits("11");
    f.peers.Connect("c")->peerBitmap = Bits("001");
    f.coordinator->Start();
    for (int i = 0; i < 3; ++i)
        f.CompleteAll();
    std::vector<std::string> kinds = f.factory.Kinds();
    std::sort(kinds.begin(), kinds.end());
    // b holds 0 and 1 (a chokes), c holds 2, and nobody but a holds anything else.
    EXPECT_EQ(kinds, (std::vector<std::string>{"peer 0 b", "peer 1 b", "peer 2 c"}));
    // Interest follows what is missing: a, b and c each had a missing piece, and
    // once the file is whole, nobody.
    EXPECT_EQ(choking->sent.front(), "interested");
    EXPECT_EQ(choking->sent.back(), "not interested");
}

// Iteration 0 fails all four pieces with peer a, iteration 1 tries the same four in HTTP only, and
// iteration 2 is logged but starts nothing, as the download then gives up. That makes 4 + 4 = 8
// downloaders.
TEST(DriftwellDownloadCoordinator, TwoIterationsWithoutProgressEndTheDownloadWithATimeOut)
{
    ProcessLogCapture& log = DriftwellLogLines();
    CoordinatorFixture f(4, "", 1);
    f.peers.Connect("a")->peerBitmap = Bits("1111");
    f.coordinator->Start();
    // One download at a time, so four failures use up one iteration.
    for (int i = 0; i < 4; ++i)
        f.CompleteAll(CoordinatorFixture::Error(ECONNRESET));
    EXPECT_TRUE(f.coordinator->IsHttpOnly());
    EXPECT_EQ(log.Count("I " + Prefix + "Iteration 1, Pieces to Download 4"), 1u);
    for (int i = 0; i < 4; ++i)
        f.CompleteAll(CoordinatorFixture::Error(ECONNRESET));
    EXPECT_EQ(log.Count("I " + Prefix + "Iteration 2, Pieces to Download 4"), 1u);
    EXPECT_EQ(f.raised, (std::vector<std::string>{"failed " + std::to_string(ETIMEDOUT)}));
    const std::vector<std::string> kinds = f.factory.Kinds();
    ASSERT_EQ(kinds.size(), 8u);
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(kinds[i].substr(0, 4), i < 4 ? "peer" : "http") << i;
    EXPECT_TRUE(f.factory.Pending().empty());
    EXPECT_FALSE(f.coordinator->IsHttpOnly());
}

// One piece stored, then every source fails: the download must still end rather than
// retry its sources for ever at full speed.
TEST(DriftwellDownloadCoordinator, RegressionAStuckDownloadEndsAfterOneStoredPiece)
{
    CoordinatorFixture f(4, "", 1);
    f.coordinator->Start();
    f.CompleteAll();
    EXPECT_EQ(f.raised, (std::vector<std::string>{"piece " + std::to_string(f.factory.made[0]->piece) + " 100"}));
    // The bound of 100 rounds turns an endless retry into a failed assertion in place of a hanging
    // test.
    for (int round = 0; round < 100 && !f.coordinator->IsFinished(); ++round)
        f.CompleteAll(CoordinatorFixture::Error(ECONNRESET));
    ASSERT_TRUE(f.coordinator->IsFinished());
    EXPECT_EQ(f.raised.back(), "failed " + std::to_string(ETIMEDOUT));
    // One iteration for the stored piece's rest, one without progress, one in HTTP only.
    EXPECT_EQ(f.factory.made.size(), 1u + 3u + 3u + 3u);
}

TEST(DriftwellDownloadCoordinator, AWrongHashIsRequeuedAndNotAnnounced)
{
    ProcessLogCapture& log = DriftwellLogLines();
    CoordinatorFixture f(1, "", 1);
    f.coordinator->Start();
    // The right length for the only piece, 100 / 2 = 50 bytes, so that just the hash can give it
    // away.
    f.factory.made[0]->Complete(boost::system::error_code(), std::string(50, 'x'));
    f.RunAll();
    EXPECT_EQ(log.Count("E " + Prefix + "Incorrect hash for piece 0 from http 0"), 1u);
    EXPECT_TRUE(f.raised.empty());
    // The piece went back in the queue and was started again within the same RunAll; no second
    // Start is needed.
    ASSERT_EQ(f.factory.made.size(), 2u);
    EXPECT_EQ(f.factory.made[1]->piece, 0u);
}

TEST(DriftwellDownloadCoordinator, StopFailsOnceAsCancelledAndLaterCompletionsChangeNothing)
{
    CoordinatorFixture f(3);
    f.coordinator->Start();
    f.coordinator->Stop();
    // Stop itself raises nothing; the failure comes once the service runs, so a caller of Stop is
    // not called back from inside it.
    EXPECT_TRUE(f.raised.empty());
    f.RunAll();
    EXPECT_EQ(f.raised, (std::vector<std::string>{"failed " + std::to_string(ECANCELED)}));
    // Right bytes that come after the stop are dropped: no piece is raised or marked as held.
    f.CompleteAll();
    f.coordinator->Stop();
    f.RunAll();
    EXPECT_EQ(f.raised.size(), 1u);
    EXPECT_EQ(f.bitmap.GetHeldCount(), 0u);
}

TEST(DriftwellDownloadCoordinator, AFileWithEveryPieceHeldCompletesAtOnce)
{
    CoordinatorFixture f(3, "111");
    f.coordinator->Start();
    EXPECT_TRUE(f.factory.made.empty());
    f.RunAll();
    EXPECT_EQ(f.raised, (std::vector<std::string>{"completed"}));
}

// We lack pieces 0 and 2. A bitmap is answered either way, with "not interested" for 010 and
// "interested" for 100; a have is answered for a missing piece alone, so piece 1 brings nothing
// and piece 2 a repeated "interested". None of this needs a Start.
TEST(DriftwellDownloadCoordinator, InterestFromBitmapsAndHavesFollowsWhatIsMissing)
{
    CoordinatorFixture f(3, "010");
    const auto a = f.peers.Connect("a");
    f.coordinator->PeerPieceBitmapReceived("a", Bits("010"));
    f.coordinator->PeerPieceBitmapReceived("a", Bits("100"));
    f.coordinator->PeerHavePieceReceived("a", 1);
    f.coordinator->PeerHavePieceReceived("a", 2);
    EXPECT_EQ(a->sent, (std::vector<std::string>{"not interested", "interested", "interested"}));
}

// Piece buffers for the downloads at once stay within 256 MiB, whatever the setting.
TEST(DriftwellDownloadCoordinator, DownloadsAtOnceAreCappedByTheirBuffers)
{
    // Each row is setting, piece size and expected limit. 256 MiB / 64 MiB = 4 lowers the setting
    // of 16; 1 MiB pieces would allow 256, so 16 stands. The lower bound is 1, both for a setting
    // of 0 and for 512 MiB pieces, where the division gives 0.
    for (const auto& c : {std::make_tuple(16u, 64u << 20, 4u), std::make_tuple(16u, 1u << 20, 16u),
                          std::make_tuple(0u, 100u, 1u), std::make_tuple(16u, 512u << 20, 1u)})
    {
        const Net::Driftwell::DriftwellPieceInfo info(std::uint64_t(std::get<1>(c)) * 8, std::get<1>(c), 0,
                                                      Utility::ConstBufferDescriptor());
        // Just the piece info is real: creating the coordinator and asking for its limit must not
        // touch the other parts.
        const auto coordinator = Net::Driftwell::DriftwellDownloadCoordinator::Create(
            nullptr, &info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::get<0>(c),
            boost::chrono::seconds(0), "Tavrin.Net.Driftwell", Prefix);
        EXPECT_EQ(coordinator->GetMaxPieceDownloads(), std::get<2>(c));
    }
}

} // namespace
} // namespace Testing
} // namespace Tavrin
