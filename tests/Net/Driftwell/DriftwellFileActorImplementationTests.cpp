// One file's assembly on a service the test runs itself, under the manual clock,
// with an HTTP client that holds every request until the test answers it: the
// download settings as the parts see them (a zero read as one, the peer count
// capped at the piece count) and the starting count of bytes remaining.
#include "Net/Driftwell/DriftwellFileActorImplementation.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "ScriptedHttpClient.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const char* const TrackerUrl = "http://127.0.0.1:9/tracker";

// A setting for the life of the object; its default text again afterwards.
class ScopedSetting
{
public:
    ScopedSetting(const char* key, const std::string& value, const std::string& defaultText)
        : m_key(key), m_default(defaultText)
    {
        if (!value.empty())
            Utility::ConfigurationManager::Instance()->Set(m_key, value);
    }
    ~ScopedSetting() { Utility::ConfigurationManager::Instance()->Set(m_key, m_default); }

private:
    const std::string m_key;
    const std::string m_default;
};

// Asked for peers; never answers (the assembly goes before the handlers do).
class RecordingConnector : public Net::Driftwell::IDriftwellPeerConnector
{
public:
    std::vector<std::string> asked;
    std::vector<ConnectHandler> handlers;

private:
    void AsyncConnectImpl(const Net::HttpUri&, const std::string& peer, const ConnectHandler& handler) override
    {
        asked.push_back(peer);
        handlers.push_back(handler);
    }
};

struct AssemblyFixture
{
    AssemblyFixture()
        : queue(boost::make_shared<IO::ActorQueue>(service))
        , proxy(boost::make_shared<IO::ActorQueueProxy>(IO::IActorQueueWeakPtr(queue)))
        , http(boost::make_shared<ScriptedHttpClient>())
        , connector(boost::make_shared<RecordingConnector>())
    {
    }

    ~AssemblyFixture()
    {
        assembly.reset();
        RunAll();
    }

    // A file of `length` pattern bytes in pieces of `pieceSize`, the pieces in `held`
    // marked held (and right on disk).
    void Build(std::uint64_t length, std::uint64_t pieceSize, const Net::Driftwell::PieceBitset& held, bool tracked)
    {
        content = PatternBytes(3, static_cast<std::size_t>(length));
        const boost::filesystem::path path = folder.Path() / "file.bin";
        if (held.any())
            std::ofstream(path.string(), std::ios::binary) << content;
        store = boost::make_shared<CountingPersistence>(held);
        const auto metadata = boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
            L"file.bin", "application/octet-stream", length, boost::posix_time::from_iso_string("20150701T130509"),
            Utility::HashAlgorithmType::Sha256, pieceSize,
            PieceHashesOf(content, pieceSize, Utility::HashAlgorithmType::Sha256),
            *Net::HttpUri::Parse("http://127.0.0.1:9/files/file.bin"),
            tracked ? boost::optional<Net::HttpUri>(*Net::HttpUri::Parse(TrackerUrl)) : boost::optional<Net::HttpUri>());
        assembly.reset(new Net::Driftwell::DriftwellFileActorImplementation(
            service, proxy, metadata, path, http, store, connector, "me", "Tavrin.Net.Driftwell"));
        assembly->StartDownloading([this] { ++finished; });
        RunAll();
    }

    void RunAll()
    {
        service.restart();
        while (service.poll() != 0)
            service.restart();
    }

    // The requests under way to the file server and to the tracker.
    std::size_t Pending(bool tracker) const
    {
        std::size_t n = 0;
        for (const ScriptedHttpClient::Call& call : http->pending)
            n += (call.request.GetUri().ToString() == TrackerUrl) == tracker;
        return n;
    }

    ManualClock clock;
    boost::asio::io_service service;
    const boost::shared_ptr<IO::ActorQueue> queue;
    const boost::shared_ptr<IO::ActorQueueProxy> proxy;
    TemporaryDirectory folder;
    const boost::shared_ptr<ScriptedHttpClient> http;
    const boost::shared_ptr<RecordingConnector> connector;
    boost::shared_ptr<CountingPersistence> store;
    std::string content;
    std::unique_ptr<Net::Driftwell::DriftwellFileActorImplementation> assembly;
    int finished = 0;
};

// Twenty missing pieces and no tracker: the coordinator starts at once, with as many
// piece downloads under way as the setting allows.
TEST(DriftwellFileActorImplementation, PieceDownloadsAtOnceFollowTheSettingAndAZeroRunsOne)
{
    const struct
    {
        const char* value;
        std::size_t expected;
    } cases[] = {{"", 16}, {"0", 1}, {"2", 2}, {"40", 20}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("MaxPieceDownload '") + c.value + "'");
        const ScopedSetting setting("Tavrin.Net.Driftwell.MaxPieceDownload", c.value, "16");
        AssemblyFixture f;
        f.Build(200, 10, Net::Driftwell::PieceBitset(20), false);
        EXPECT_EQ(f.Pending(false), c.expected);
        EXPECT_EQ(f.Pending(true), 0u);
    }
}

// One piece download at a time: it times out after the setting's seconds, exactly,
// and the next one goes out then; a zero gives one second.
TEST(DriftwellFileActorImplementation, APieceDownloadTimesOutAfterTheSettingAndAZeroGivesOneSecond)
{
    const struct
    {
        const char* value;
        boost::chrono::seconds expected;
    } cases[] = {{"0", boost::chrono::seconds(1)}, {"3", boost::chrono::seconds(3)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("PieceTimeout '") + c.value + "'");
        const ScopedSetting one("Tavrin.Net.Driftwell.MaxPieceDownload", "1", "16");
        const ScopedSetting setting("Tavrin.Net.Driftwell.PieceTimeout", c.value, "300");
        AssemblyFixture f;
        f.Build(200, 10, Net::Driftwell::PieceBitset(20), false);
        ASSERT_EQ(f.http->requestCount, 1u);
        f.clock.Advance(c.expected - boost::chrono::nanoseconds(1));
        RunAWhile(f.service);
        EXPECT_EQ(f.http->requestCount, 1u);
        f.clock.Advance(boost::chrono::nanoseconds(1));
        RunAWhile(f.service);
        EXPECT_EQ(f.http->requestCount, 2u);
    }
}

// A tracker that fails keeps the interval of the setting: the next report goes out
// after it, exactly; a zero gives one second.
TEST(DriftwellFileActorImplementation, TheTrackerIsAskedAgainAfterTheSettingAndAZeroGivesOneSecond)
{
    const struct
    {
        const char* value;
        boost::chrono::seconds expected;
    } cases[] = {{"", boost::chrono::seconds(60)}, {"0", boost::chrono::seconds(1)}, {"7", boost::chrono::seconds(7)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("TrackerUpdateInterval '") + c.value + "'");
        const ScopedSetting setting("Tavrin.Net.Driftwell.TrackerUpdateInterval", c.value, "60");
        AssemblyFixture f;
        f.Build(30, 10, Net::Driftwell::PieceBitset(3), true);
        ASSERT_EQ(f.Pending(true), 1u);
        f.http->Reply(500, "");
        f.RunAll();
        const std::size_t asked = f.http->requestCount;
        f.clock.Advance(c.expected - boost::chrono::nanoseconds(1));
        RunAWhile(f.service);
        EXPECT_EQ(f.http->requestCount, asked);
        f.clock.Advance(boost::chrono::nanoseconds(1));
        RunAWhile(f.service);
        EXPECT_EQ(f.Pending(true), 1u);
    }
}

// Five peers named by the tracker for a file of three pieces: the initiator dials no
// more than the file has pieces, and a zero count dials one.
TEST(DriftwellFileActorImplementation, PeersDialledAreCappedAtThePieceCountAndAZeroCountDialsOne)
{
    const struct
    {
        const char* value;
        std::size_t expected;
    } cases[] = {{"", 3}, {"0", 1}, {"2", 2}, {"3", 3}, {"4", 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("PeerCount '") + c.value + "'");
        const ScopedSetting setting("Tavrin.Net.Driftwell.PeerCount", c.value, "20");
        AssemblyFixture f;
        f.Build(30, 10, Net::Driftwell::PieceBitset(3), true);
        ASSERT_EQ(f.Pending(true), 1u);
        f.http->Reply(200, "{\"peers\":[\"p1\",\"p2\",\"p3\",\"p4\",\"p5\"],\"updateInterval\":\"PT30S\"}");
        f.RunAll();
        EXPECT_EQ(f.connector->asked.size(), c.expected);
    }
}

// The tracker's first report counts what is missing after the check, the last piece
// by its own length.
TEST(DriftwellFileActorImplementation, BytesRemainingCountTheLastPieceByItsLength)
{
    const struct
    {
        std::uint64_t length;
        std::size_t pieces;
        unsigned long held;
        std::uint64_t expected;
    } cases[] = {
        {25, 3, 0x0, 25},  // nothing held: not 30
        {34, 4, 0x3, 14},  // pieces 2 and the last of 4 bytes missing
        {34, 4, 0x7, 4},   // only the last missing
        {34, 4, 0x8, 30},  // the last held, three whole ones missing
        {34, 4, 0xF, 0},   // all held
        {30, 3, 0x3, 10},  // a last piece as long as the others
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", held " + std::to_string(c.held));
        AssemblyFixture f;
        f.Build(c.length, 10, Net::Driftwell::PieceBitset(c.pieces, c.held), true);
        ASSERT_EQ(f.Pending(true), 1u);
        const std::string body = f.http->pending.front().request.GetContent();
        EXPECT_NE(body.find("\"bytesRemaining\":" + std::to_string(c.expected) + ","), std::string::npos) << body;
    }
}

// A file of no pieces: nothing to fetch, no piece request and no peer dialled; a copy
// is answered at once.
TEST(DriftwellFileActorImplementation, AnEmptyFileIsWholeAtOnce)
{
    for (bool tracked : {false, true})
    {
        SCOPED_TRACE(tracked ? "with a tracker" : "without a tracker");
        AssemblyFixture f;
        f.Build(0, 10, Net::Driftwell::PieceBitset(0), tracked);
        std::vector<std::string> answers;
        f.assembly->DownloadFile(f.folder.Path() / "copy.bin",
                                 [&](const boost::system::error_code& error, const std::string& type) {
                                     answers.push_back(error.message() + " " + type);
                                 });
        f.RunAll();
        if (tracked)
        {
            f.http->Reply(200, "{\"peers\":[\"p1\"],\"updateInterval\":\"PT30S\"}");
            f.RunAll();
        }
        EXPECT_EQ(answers, (std::vector<std::string>{"Success application/octet-stream"}));
        EXPECT_EQ(f.Pending(false), 0u);
        EXPECT_TRUE(f.connector->asked.empty());
    }
}

} // namespace
} // namespace Testing
} // namespace Tavrin
