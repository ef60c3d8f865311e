// A server that ignores ranges, with the live heap counted: a piece deep inside a
// file streams through its piece buffer and the transfer ends once the piece is in,
// so the heap grows by the piece alone, not by the file read up to it; a whole file's
// download of 1 GiB holds no more than its piece buffers.
#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
#include "HttpPieceDownload.h"
#include "Net/Driftwell/DriftwellDownloadCoordinator.h"
#include "Net/Driftwell/DriftwellFile.h"
#include "Net/Driftwell/IDriftwellPeerConnector.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Support/LiveHeapCounter.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

TEST(DriftwellPieceDownloaderHttpHeapPeer, RegressionAWholeFileReplyIsNotHeldInMemory)
{
    TemporaryDirectory folder;
    TestCertificates certificates(folder.String());
    NginxPeer nginx(certificates, WholeFileLocation());
    // Past the HTTP client's cap on a body kept in memory.
    const std::uint64_t pieceSize = 1 << 20;
    const std::uint64_t size = 96 * pieceSize + 12345;
    std::string content = PatternBytes(13, static_cast<std::size_t>(size));
    nginx.AddFile("big.bin", content);
    const std::size_t piece = 90;
    const std::string expected = content.substr(piece * pieceSize, pieceSize);
    content = std::string();

    HttpPieceDownload download;
    const std::int64_t baseline = LiveHeap();
    PeakHeapBytes().store(baseline);
    const auto result = download.Run("http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/whole/big.bin", size,
                                     pieceSize, piece, boost::chrono::seconds(120));
    const std::int64_t grown = PeakHeapBytes().load() - baseline;
    EXPECT_FALSE(result.first) << result.first.message();
    EXPECT_TRUE(result.second == expected);
    // The piece buffer and its copy here, and the transfer's own small buffers.
    EXPECT_LT(grown, static_cast<std::int64_t>(2 * pieceSize + (4 << 20))) << grown;
}

// Piece k of the large file: a pattern of its own, so that a piece in the wrong place
// shows.
std::string LargePiece(std::size_t k, std::uint64_t pieceSize)
{
    return PatternBytes(static_cast<std::uint32_t>(100 + k), static_cast<std::size_t>(pieceSize));
}

TEST(DriftwellPieceDownloaderHttpHeapPeer, AWholeFileDownloadFromAServerIgnoringRangesHoldsOnlyPieceBuffers)
{
    TemporaryDirectory folder;
    TestCertificates certificates(folder.String());
    // Served from the test's own folder, without ranges.
    TemporaryDirectory served;
    NginxPeer nginx(certificates, "    location /large/ { alias " + served.String() + "/; max_ranges 0; }\n");
    // 1 GiB in 16 pieces: the coordinator's buffer cap lets four run at once.
    const std::uint64_t pieceSize = std::uint64_t(64) << 20;
    const std::size_t pieces = 16;
    const std::unique_ptr<Utility::IHashAlgorithm> sha256 =
        Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256);
    const auto hashes = boost::make_shared<Utility::SimpleBuffer>(pieces * 32);
    {
        std::ofstream out((served.Path() / "large.bin").string(), std::ios::binary);
        for (std::size_t k = 0; k < pieces; ++k)
        {
            const std::string piece = LargePiece(k, pieceSize);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            const Utility::SimpleBuffer digest = sha256->Compute(piece.data(), piece.size());
            std::memcpy(hashes->GetData() + k * 32, digest.GetData(), 32);
        }
        ASSERT_TRUE(out.good());
    }
    const auto metadata = boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"large.bin", "application/octet-stream", pieces * pieceSize,
        boost::posix_time::from_iso_string("20150701T130509"), Utility::HashAlgorithmType::Sha256, pieceSize, hashes,
        *Net::HttpUri::Parse("http://127.0.0.1:" + std::to_string(nginx.httpPort) + "/large/large.bin"),
        boost::optional<Net::HttpUri>());
    boost::filesystem::create_directories(folder.Path() / "Downloads");
    const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(pieces));

    const std::int64_t baseline = LiveHeap();
    PeakHeapBytes().store(baseline);
    std::promise<boost::system::error_code> outcome;
    {
        const auto file = Net::Driftwell::DriftwellFile::Create(
            IO::IOServiceSingleton::Instance()->GetIOService(), metadata, folder.Path() / "Downloads" / "large.bin",
            store, Net::Driftwell::IDriftwellPeerConnectorPtr(), Net::HttpClient::Create(), "me");
        file->StartDownloading([] {});
        file->DownloadFile(folder.Path() / "copy.bin", [&](const boost::system::error_code& error, const std::string&) {
            outcome.set_value(error);
        });
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::minutes(8)), std::future_status::ready);
        const boost::system::error_code error = future.get();
        ASSERT_FALSE(error) << error.message();
    }
    const std::int64_t grown = PeakHeapBytes().load() - baseline;
    // The piece buffers at once, and the transfers' and the file's own small buffers.
    EXPECT_LT(grown, static_cast<std::int64_t>(Net::Driftwell::DriftwellDownloadCoordinator::MaxPieceBufferBytes +
                                               (std::uint64_t(32) << 20)))
        << grown;
    EXPECT_EQ(store->stored.count(), pieces);

    // The copy, piece by piece, against what was served.
    std::ifstream copy((folder.Path() / "copy.bin").string(), std::ios::binary);
    std::string read(static_cast<std::size_t>(pieceSize), '\0');
    for (std::size_t k = 0; k < pieces; ++k)
    {
        copy.read(&read[0], static_cast<std::streamsize>(read.size()));
        ASSERT_EQ(copy.gcount(), static_cast<std::streamsize>(read.size())) << k;
        EXPECT_TRUE(read == LargePiece(k, pieceSize)) << "piece " << k;
    }
    EXPECT_EQ(copy.peek(), std::char_traits<char>::eof());
}

} // namespace
} // namespace Testing
} // namespace Tavrin
