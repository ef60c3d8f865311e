// The HTTP piece downloader against nginx over the real HTTP client: every range of a
// file, a server that ignores ranges (max_ranges 0), a throttled transfer that runs
// past its piece's time-out, and an error status.
#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"

#include "DriftwellTestFiles.h"
#include "HttpPieceDownload.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

class DriftwellPieceDownloaderHttpPeer : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_certificates = new TestCertificates(s_folder->String());
        s_nginx = new NginxPeer(*s_certificates, WholeFileLocation());
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_certificates;
    }

    std::pair<boost::system::error_code, std::string> Download(const std::string& path, std::uint64_t fileSize,
                                                               std::uint64_t pieceSize, std::size_t piece,
                                                               Chrono::steady_clock::duration timeout)
    {
        return m_download.Run("http://127.0.0.1:" + std::to_string(s_nginx->httpPort) + path, fileSize, pieceSize,
                              piece, timeout);
    }

    static TemporaryDirectory* s_folder;
    static TestCertificates* s_certificates;
    static NginxPeer* s_nginx;

    HttpPieceDownload m_download;
};

TemporaryDirectory* DriftwellPieceDownloaderHttpPeer::s_folder = new TemporaryDirectory;
TestCertificates* DriftwellPieceDownloaderHttpPeer::s_certificates = nullptr;
NginxPeer* DriftwellPieceDownloaderHttpPeer::s_nginx = nullptr;

const Chrono::steady_clock::duration Long = boost::chrono::seconds(60);

// Every piece, the short last one included, by range and from a server that sends the
// whole file; a text file too, which nginx would gzip if the request let it.
TEST_F(DriftwellPieceDownloaderHttpPeer, EveryPieceByRangeAndFromAServerIgnoringRanges)
{
    const std::uint64_t size = 300007;
    const std::uint64_t pieceSize = 65536;
    const std::string content = PatternBytes(11, static_cast<std::size_t>(size));
    s_nginx->AddFile("pieces.bin", content);
    s_nginx->AddFile("pieces.txt", content);
    for (const char* path : {"/files/pieces.bin", "/files/pieces.txt", "/whole/pieces.bin"})
        for (std::size_t piece = 0; piece * pieceSize < size; ++piece)
        {
            SCOPED_TRACE(std::string(path) + " piece " + std::to_string(piece));
            const auto result = Download(path, size, pieceSize, piece, Long);
            EXPECT_FALSE(result.first) << result.first.message();
            EXPECT_TRUE(result.second == content.substr(piece * pieceSize, pieceSize));
        }
    // Ranges bring each piece's bytes alone; the whole file is read only up to the end
    // of the piece that is wanted.
    EXPECT_LT(m_download.counted.load(), 2 * size + 5 * (size + 65536 * 5));
}

TEST_F(DriftwellPieceDownloaderHttpPeer, AThrottledPieceTimesOutAtItsTimeOut)
{
    const std::string content = PatternBytes(12, 1 << 20);
    s_nginx->AddFile("throttled.bin", content);
    const auto result = Download("/slow/throttled.bin", content.size(), content.size(), 0, boost::chrono::seconds(1));
    EXPECT_EQ(result.first, boost::system::errc::make_error_code(boost::system::errc::timed_out));
}

TEST_F(DriftwellPieceDownloaderHttpPeer, AnErrorStatusIsItsHttpStatusCode)
{
    const auto unavailable = Download("/flaky/any.bin", 100, 100, 0, Long);
    EXPECT_EQ(unavailable.first, Net::ErrorCategoryHttpStatus::MakeErrorCode(503));
    const auto missing = Download("/files/none.bin", 100, 100, 0, Long);
    EXPECT_EQ(missing.first, Net::ErrorCategoryHttpStatus::MakeErrorCode(404));
    // A file shorter than the piece: nginx answers what it has of the range.
    s_nginx->AddFile("short.bin", "0123456789");
    const auto shorter = Download("/files/short.bin", 20, 20, 0, Long);
    EXPECT_EQ(shorter.first, boost::system::errc::make_error_code(boost::system::errc::result_out_of_range));
}

} // namespace
} // namespace Testing
} // namespace Tavrin
