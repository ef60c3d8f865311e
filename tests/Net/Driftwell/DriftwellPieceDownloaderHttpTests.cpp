// The HTTP piece downloader on the manual clock over an HTTP client that the test
// answers, the body fed through the request's sink in chunks of every size.
#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"

#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpUri.h"
#include "ScriptedHttpClient.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const Chrono::steady_clock::duration Timeout = boost::chrono::seconds(300);
// 350 bytes in pieces of 100: pieces 0 to 2 whole, piece 3 the last 50 bytes.
const std::string File = PatternBytes(7, 350);

std::string Name(const boost::system::error_code& error)
{
    if (!error)
        return "ok";
    if (error.category() == boost::system::generic_category())
    {
        switch (error.value())
        {
        case ETIMEDOUT: return "ETIMEDOUT";
        case ECANCELED: return "ECANCELED";
        case ERANGE: return "ERANGE";
        case ECONNREFUSED: return "ECONNREFUSED";
        default: break;
        }
    }
    return std::string(error.category().name()) + ":" + std::to_string(error.value());
}

struct HttpPieceFixture : WireFixture
{
    HttpPieceFixture()
        : info(350, 100, 0, Utility::ConstBufferDescriptor())
        , url(*Net::HttpUri::Parse("http://files.invalid/file.bin"))
        , buffer(boost::make_shared<Utility::SimpleBuffer>(std::string(100, '.')))
    {
        mediator.SubscribeHttpBytesDownloaded([this](std::uint64_t n) { counted.push_back(n); });
    }

    boost::shared_ptr<Net::Driftwell::DriftwellPieceDownloaderHttp> Start(std::size_t piece)
    {
        const boost::shared_ptr<Net::Driftwell::DriftwellPieceDownloaderHttp> downloader =
            Net::Driftwell::DriftwellPieceDownloaderHttp::Create(service, &timers, &proxy, &mediator, &info, &http,
                                                                 &url, piece);
        downloader->AsyncDownloadPiece(buffer, Timeout, [this](const boost::system::error_code& error) {
            outcomes.push_back(Name(error));
        });
        return downloader;
    }

    std::string Piece(std::size_t length) const
    {
        return std::string(reinterpret_cast<const char*>(buffer->GetData()), length);
    }

    ManualClock clock;
    IO::ManagedTimerFactory timers;
    Net::Driftwell::DriftwellPieceInfo info;
    const Net::HttpUri url;
    ScriptedHttpClient http;
    const boost::shared_ptr<Utility::SimpleBuffer> buffer;
    std::vector<std::string> outcomes;
    std::vector<std::uint64_t> counted;
};

TEST(DriftwellPieceDownloaderHttp, TheRequestAsksForThePiecesBytesUncompressed)
{
    for (const auto& c : {std::make_pair(0, "0-99"), std::make_pair(2, "200-299"), std::make_pair(3, "300-349")})
    {
        HttpPieceFixture f;
        const auto downloader = f.Start(static_cast<std::size_t>(c.first));
        ASSERT_EQ(f.http.pending.size(), 1u);
        const Net::HttpRequest& request = f.http.pending.front().request;
        EXPECT_EQ(request.GetMethod(), Net::HttpMethod::GET);
        EXPECT_EQ(request.GetRangeText(), c.second);
        EXPECT_FALSE(request.GetCompression());
        EXPECT_TRUE(request.GetBodySink());
        EXPECT_EQ(downloader->GetSource(), "http://files.invalid/file.bin");
        EXPECT_EQ(downloader->GetPieceLength(), c.first == 3 ? 50u : 100u);
        EXPECT_TRUE(downloader->IsStarted());
    }
}

// Every kind of reply, its body in chunks of 1, 7, 64 and all bytes at once: the
// outcome, the bytes in the buffer and the bytes counted do not depend on the chunks.
TEST(DriftwellPieceDownloaderHttp, RepliesGiveTheSameOutcomeInChunksOfEverySize)
{
    struct Case
    {
        std::size_t piece;
        std::uint32_t status;
        std::string body;
        std::string outcome;
        std::uint64_t counted;
    };
    const std::string error = "http_status:404";
    const std::vector<Case> cases = {
        {2, 206, File.substr(200, 100), "ok", 100},
        {3, 206, File.substr(300, 50), "ok", 50},
        {2, 206, File.substr(200, 99), "ERANGE", 99},
        // One byte too long ends the transfer at that byte.
        {2, 206, File.substr(200, 101), "ERANGE", 101},
        // The whole file for a range: the piece is cut out and the rest never read.
        {2, 200, File, "ok", 300},
        {3, 200, File, "ok", 350},
        {2, 200, File.substr(0, 299), "ERANGE", 299},
        {2, 404, "<html>gone</html>", error, 17},
        {2, 503, "", "http_status:503", 0},
    };
    for (const Case& c : cases)
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(64), c.body.size() + 1})
        {
            SCOPED_TRACE(std::to_string(c.piece) + " " + std::to_string(c.status) + " " +
                         std::to_string(c.body.size()) + " in chunks of " + std::to_string(chunk));
            HttpPieceFixture f;
            const auto downloader = f.Start(c.piece);
            f.http.Reply(c.status, c.body, chunk);
            f.RunAll();
            EXPECT_EQ(f.outcomes, (std::vector<std::string>{c.outcome}));
            // Counted is less than a chunk past where the sink ended the transfer.
            ASSERT_EQ(f.counted.size(), 1u);
            EXPECT_GE(f.counted[0], c.counted);
            EXPECT_LT(f.counted[0] - c.counted, chunk);
            if (c.outcome == "ok")
            {
                EXPECT_EQ(f.Piece(downloader->GetPieceLength()),
                          File.substr(c.piece * 100, downloader->GetPieceLength()));
            }
        }
}

TEST(DriftwellPieceDownloaderHttp, AFailedTransferWithoutAReplyGivesTheClientsError)
{
    HttpPieceFixture f;
    const auto downloader = f.Start(0);
    f.http.Fail(boost::system::errc::make_error_code(boost::system::errc::connection_refused));
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"ECONNREFUSED"}));
    EXPECT_TRUE(f.counted.empty());
}

// The piece's time-out fires at exactly its time; the transfer is then ended at its
// next chunk, and neither the buffer nor the count sees anything of it.
TEST(DriftwellPieceDownloaderHttp, ATimedOutTransferEndsAtItsNextChunk)
{
    HttpPieceFixture f;
    const auto downloader = f.Start(1);
    EXPECT_TRUE(f.http.Feed(206, File.substr(100, 10)));
    f.clock.Advance(Timeout - boost::chrono::nanoseconds(1));
    RunAWhile(f.service);
    EXPECT_TRUE(f.outcomes.empty());
    f.clock.Advance(boost::chrono::nanoseconds(1));
    RunUntil(f.service, [&] { return !f.outcomes.empty(); });
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"ETIMEDOUT"}));
    const std::string before = f.Piece(100);
    EXPECT_FALSE(f.http.Feed(206, File.substr(110, 10)));
    EXPECT_EQ(f.Piece(100), before);
    f.http.Reply(206, File.substr(100, 100));
    f.RunAll();
    EXPECT_EQ(f.outcomes.size(), 1u);
    EXPECT_TRUE(f.counted.empty());
}

TEST(DriftwellPieceDownloaderHttp, CancelPostsItsHandlerOnceAndTheReplyChangesNothing)
{
    HttpPieceFixture f;
    const auto downloader = f.Start(1);
    downloader->Cancel();
    downloader->Cancel();
    EXPECT_TRUE(f.outcomes.empty());
    f.RunAll();
    EXPECT_EQ(f.outcomes, (std::vector<std::string>{"ECANCELED"}));
    f.http.Reply(206, File.substr(100, 100));
    f.RunAll();
    EXPECT_EQ(f.outcomes.size(), 1u);
    EXPECT_TRUE(f.counted.empty());
    EXPECT_EQ(f.Piece(100), std::string(100, '.'));
    // Nor does the time-out, later.
    f.clock.Advance(Timeout);
    RunAWhile(f.service);
    EXPECT_EQ(f.outcomes.size(), 1u);
}

TEST(DriftwellPieceDownloaderHttp, ADestroyedDownloaderCallsNothingAndWritesNothing)
{
    HttpPieceFixture f;
    f.Start(1);
    f.RunAll();
    EXPECT_FALSE(f.http.Feed(206, File.substr(100, 10)));
    f.http.Reply(206, File.substr(100, 100));
    f.RunAll();
    f.clock.Advance(Timeout);
    RunAWhile(f.service);
    EXPECT_TRUE(f.outcomes.empty());
    EXPECT_EQ(f.Piece(100), std::string(100, '.'));
}

} // namespace
} // namespace Testing
} // namespace Tavrin
