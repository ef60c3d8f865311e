// A piece deep inside a file from a server that ignores ranges: the body streams
// through the piece buffer and the transfer ends once the piece is in, so the heap
// grows by the piece alone, not by the file read up to it.
#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"

#include "DriftwellTestFiles.h"
#include "HttpPieceDownload.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Support/LiveHeapCounter.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace Testing
} // namespace Tavrin
