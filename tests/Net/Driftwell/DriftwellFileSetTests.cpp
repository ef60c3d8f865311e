// The file set over an in-memory store, files that write down what reaches them and
// metadata fetched through an HTTP client whose replies the test makes, on a service
// the test runs itself.
#include "Net/Driftwell/DriftwellFileSet.h"

#include "DriftwellTestFiles.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "Json/JsonText.h"
#include "Net/Driftwell/ErrorCategoryFileMetadataStatus.h"
#include "Net/Driftwell/FileMetadataDownloader.h"
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "ScriptedHttpClient.h"
#include "SteppedStreamChannel.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

typedef std::vector<std::string> Journal;

const char* const FileUri = "http://files.example/report.pdf";

// Records by URL text; an operation can be made to throw.
class MemoryStore : public Net::Driftwell::IDriftwellPersistence
{
public:
    std::map<std::string, Net::Driftwell::DownloadFileMetadataPtr> records;
    std::vector<std::string> added;
    // Thrown by the next Add, or by every GetMetadata.
    std::function<void()> failAdd;
    std::function<void()> failGet;

private:
    bool ExistsImpl(const Net::HttpUri& url) override { return records.count(url.ToString()) != 0; }
    void AddImpl(const Net::HttpUri& url, const Net::Driftwell::DownloadFileMetadataPtr& metadata) override
    {
        if (failAdd)
            failAdd();
        added.push_back(url.ToString());
        records[url.ToString()] = metadata;
    }
    void RemoveImpl(const Net::HttpUri& url) override { records.erase(url.ToString()); }
    Net::Driftwell::DownloadFileMetadataPtr GetMetadataImpl(const Net::HttpUri& url) override
    {
        if (failGet)
            failGet();
        return records.at(url.ToString());
    }
    boost::filesystem::path GetFilePathImpl(const Net::HttpUri& url) override
    {
        return "/downloads/" + url.GetPath();
    }
    Net::Driftwell::PieceBitset GetPieceBitmapImpl(const Net::HttpUri&) override { throw std::logic_error("bitmap"); }
    void UpdatePieceBitmapImpl(const Net::HttpUri&, const Net::Driftwell::PieceBitset&) override
    {
        throw std::logic_error("bitmap");
    }
};

class FixedMapper : public Net::Driftwell::IDriftwellUriMapper
{
    Net::HttpUri MapUri(const Net::HttpUri& fileUri) override
    {
        return *Net::HttpUri::Parse("http://files.example/endpoint/fileDownloadMetadata" + fileUri.GetPath());
    }
};

// A file that writes its calls, numbered by the file, into the journal; its finish
// callback is kept for the test to call. A probe runs inside its stop.
class JournalFile : public Net::Driftwell::IDriftwellFile
{
public:
    JournalFile(Journal& journal, int number) : m_journal(journal), m_name("file" + std::to_string(number) + " ") {}

    boost::function<void()> finished;
    std::function<void()> onStop;

private:
    bool IsStartedImpl() const override { return bool(finished); }
    void StartDownloadingImpl(const boost::function<void()>& f) override
    {
        m_journal.push_back(m_name + "start");
        finished = f;
    }
    bool IsStoppedImpl() const override { return false; }
    void StopDownloadingImpl() override
    {
        m_journal.push_back(m_name + "stop");
        if (onStop)
            onStop();
    }
    void AddPeerImpl(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&) override
    {
        m_journal.push_back(m_name + "peer " + peer);
    }
    void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler&) override
    {
        m_journal.push_back(m_name + "download " + destination.string());
    }

    Journal& m_journal;
    const std::string m_name;
};

struct SetFixture
{
    SetFixture()
        : store(boost::make_shared<MemoryStore>())
        , http(boost::make_shared<ScriptedHttpClient>())
        , set(Net::Driftwell::DriftwellFileSet::Create(
              service, store, boost::make_shared<FixedMapper>(), Net::Driftwell::FileMetadataDownloader::Create(http),
              "me", [this](const Net::Driftwell::DownloadFileMetadataPtr& metadata, const boost::filesystem::path& path) {
                  journal.push_back("make " + metadata->GetFileUrl().ToString() + " at " + path.string());
                  files.push_back(boost::make_shared<JournalFile>(journal, static_cast<int>(files.size()) + 1));
                  return Net::Driftwell::IDriftwellFilePtr(files.back());
              }))
    {
    }

    // A download request whose answers are written down by the destination's name.
    void Download(const std::string& destination, const std::string& uri = FileUri)
    {
        set->AsyncDownloadFile(*Net::HttpUri::Parse(uri), destination,
                               [this, destination](const boost::system::error_code& error, const std::string& type) {
                                   answers.push_back(destination + " " + error.category().name() + ":" +
                                                     std::to_string(error.value()) + type);
                               });
    }

    void Store(const std::string& uri = FileUri, const std::string& fileUrl = FileUri)
    {
        store->records[uri] = Metadata(fileUrl);
    }

    static Net::Driftwell::DownloadFileMetadataPtr Metadata(const std::string& fileUrl = FileUri)
    {
        return MetadataOf("0123456789", 4, fileUrl);
    }

    void ReplyMetadata(const std::string& fileUrl = FileUri)
    {
        const ScriptedHttpClient::Call call = http->pending.front();
        http->pending.pop_front();
        call.handler(boost::system::error_code(),
                     boost::make_shared<Net::HttpResponse>(
                         200, "application/json", Json::JsonToString(Net::Driftwell::SerializeFileMetadata(*Metadata(fileUrl))),
                         std::string(), Net::HttpHeaderMap()));
    }

    void RunAll()
    {
        service.restart();
        while (service.poll() != 0)
            service.restart();
    }

    boost::asio::io_service service;
    Journal journal;
    std::vector<boost::shared_ptr<JournalFile>> files;
    std::vector<std::string> answers;
    const boost::shared_ptr<MemoryStore> store;
    const boost::shared_ptr<ScriptedHttpClient> http;
    const boost::shared_ptr<Net::Driftwell::DriftwellFileSet> set;
};

const std::string Make = std::string("make ") + FileUri + " at /downloads//report.pdf";

TEST(DriftwellFileSet, TwoRequestsBeforeTheMetadataShareOneFetchAndOneFile)
{
    SetFixture f;
    f.Download("a");
    f.Download("b");
    ASSERT_EQ(f.http->requestCount, 1u);
    EXPECT_EQ(f.http->pending.front().request.GetUri().ToString(),
              "http://files.example/endpoint/fileDownloadMetadata/report.pdf");
    EXPECT_FALSE(f.set->HasFile(*Net::HttpUri::Parse(FileUri))) << "not stored before its metadata";
    f.ReplyMetadata();
    EXPECT_EQ(f.store->added, (std::vector<std::string>{FileUri}));
    EXPECT_TRUE(f.set->HasFile(*Net::HttpUri::Parse(FileUri)));
    EXPECT_EQ(f.journal, (Journal{Make, "file1 start", "file1 download a", "file1 download b"}));
    f.Download("c");
    EXPECT_EQ(f.journal.back(), "file1 download c");
    EXPECT_EQ(f.http->requestCount, 1u);
}

TEST(DriftwellFileSet, AStoredFileIsMadeAndStartedAtOnceWithoutAFetch)
{
    SetFixture f;
    f.Store();
    EXPECT_TRUE(f.set->HasFile(*Net::HttpUri::Parse(FileUri)));
    f.Download("a");
    EXPECT_EQ(f.http->requestCount, 0u);
    EXPECT_EQ(f.journal, (Journal{Make, "file1 start", "file1 download a"}));
}

// Each waiting request gets the failure, posted; the next request fetches anew.
TEST(DriftwellFileSet, AMetadataFailureAnswersEveryWaitingRequestAndTheNextOneFetchesAgain)
{
    SetFixture f;
    f.Download("a");
    f.Download("b");
    const ScriptedHttpClient::Call call = f.http->pending.front();
    f.http->pending.pop_front();
    call.handler(boost::system::error_code(),
                 boost::make_shared<Net::HttpResponse>(404, "text/html", "", std::string(), Net::HttpHeaderMap()));
    EXPECT_TRUE(f.answers.empty()) << "answers are posted";
    f.RunAll();
    EXPECT_EQ(f.answers, (std::vector<std::string>{"a http_status:404", "b http_status:404"}));
    f.Download("c");
    EXPECT_EQ(f.http->requestCount, 2u);
    EXPECT_TRUE(f.journal.empty());
}

// The store keys the record, its bitmap and the peers' requests by the metadata's file
// URL: metadata that names another URL than the one asked for would be a file that
// never holds a piece. It is refused, and so is such a record in the store.
TEST(DriftwellFileSet, RegressionMetadataNamingAnotherFileUrlIsRefusedAndNothingStored)
{
    const std::string refused = std::string("FileMetaDataStatus:") +
                                std::to_string(static_cast<int>(Net::Driftwell::FileMetadataStatus::InvalidFileUrl));
    {
        SetFixture f;
        f.Download("a");
        f.ReplyMetadata("http://files.example/other.pdf");
        f.RunAll();
        EXPECT_EQ(f.answers, (std::vector<std::string>{"a " + refused}));
        EXPECT_TRUE(f.store->records.empty());
        EXPECT_TRUE(f.journal.empty());
    }
    SetFixture f;
    f.Store(FileUri, "http://files.example/other.pdf");
    f.Download("a");
    const auto stream = boost::make_shared<SteppedStreamChannel>(f.service, std::string(), 1, 1);
    const auto managed = boost::make_shared<IO::Channels::ManagedStreamChannel>(stream);
    f.set->AddPeer(*Net::HttpUri::Parse(FileUri), "p", managed);
    f.RunAll();
    EXPECT_EQ(f.answers, (std::vector<std::string>{"a " + refused}));
    EXPECT_EQ(stream->aborts, 1);
    EXPECT_TRUE(f.journal.empty());
}

void ThrowCoded(int value)
{
    Utility::FormatException e(TAVRIN_SOURCE_LOCATION);
    e << Core::TagErrorCode(boost::system::error_code(value, boost::system::generic_category()));
    throw e;
}

// A store that fails while the metadata's completion records the file: the waiting
// requests are answered once with its code (else EIO) and the record goes; nothing
// leaves the completion. A restore that fails for a peer aborts the peer's stream.
TEST(DriftwellFileSet, RegressionStoreFailuresInsideCompletionsAnswerTheRequestsOnce)
{
    const struct
    {
        const char* name;
        std::function<void()> fail;
        std::string answer;
    } cases[] = {
        {"coded", [] { ThrowCoded(ENOSPC); }, "a generic:" + std::to_string(ENOSPC)},
        {"uncoded", [] { throw std::runtime_error("the store refuses"); }, "a generic:" + std::to_string(EIO)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetFixture f;
        f.store->failAdd = c.fail;
        f.Download("a");
        EXPECT_NO_THROW(f.ReplyMetadata());
        f.RunAll();
        EXPECT_EQ(f.answers, (std::vector<std::string>{c.answer}));
        f.store->failAdd = nullptr;
        f.Download("b");
        EXPECT_EQ(f.http->requestCount, 2u) << "the record went";

        SetFixture g;
        g.Store();
        g.store->failGet = c.fail;
        const auto stream = boost::make_shared<SteppedStreamChannel>(g.service, std::string(), 1, 1);
        const auto managed = boost::make_shared<IO::Channels::ManagedStreamChannel>(stream);
        EXPECT_NO_THROW(g.set->AddPeer(*Net::HttpUri::Parse(FileUri), "p", managed));
        EXPECT_EQ(stream->aborts, 1);
        EXPECT_NO_THROW(g.Download("a"));
        g.RunAll();
        EXPECT_EQ(g.answers, (std::vector<std::string>{c.answer}));
    }
}

// A body the metadata reader refuses without a code of its own.
TEST(DriftwellFileSet, RegressionABadMetadataBodyIsAnsweredOnceWithBadMessage)
{
    SetFixture f;
    f.Download("a");
    const ScriptedHttpClient::Call call = f.http->pending.front();
    f.http->pending.pop_front();
    call.handler(boost::system::error_code(),
                 boost::make_shared<Net::HttpResponse>(200, "application/json", "[1]", std::string(), Net::HttpHeaderMap()));
    f.RunAll();
    EXPECT_EQ(f.answers, (std::vector<std::string>{"a generic:" + std::to_string(EBADMSG)}));
}

TEST(DriftwellFileSet, APeerOfAStoredFileWithoutARecordRestoresAndStartsIt)
{
    SetFixture f;
    f.Store();
    f.set->AddPeer(*Net::HttpUri::Parse(FileUri), "p", boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
    f.set->AddPeer(*Net::HttpUri::Parse(FileUri), "q", boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
    EXPECT_EQ(f.journal, (Journal{Make, "file1 start", "file1 peer p", "file1 peer q"}));
}

// A file's end removes its record; the file is told to stop with the set's mutex
// released (its stop asks the set something); a later request makes a new file.
TEST(DriftwellFileSet, AFinishedFileLeavesAndIsStoppedOutsideTheLock)
{
    SetFixture f;
    f.Store();
    f.Download("a");
    bool asked = false;
    f.files[0]->onStop = [&] { asked = !f.set->IsStopped(); };
    f.files[0]->finished();
    EXPECT_TRUE(asked);
    // The first file's callback again: the record it named is gone.
    f.files[0]->finished();
    f.Download("b");
    EXPECT_EQ(f.journal, (Journal{Make, "file1 start", "file1 download a", "file1 stop", Make, "file2 start",
                                  "file2 download b"}));
    // An old file's late callback leaves the new file's record alone.
    f.files[0]->finished();
    f.Download("c");
    EXPECT_EQ(f.journal.back(), "file2 download c");
}

// Stop stops the files, answers what waits for metadata and every later download with
// ECANCELED; metadata that comes afterwards makes no file; peers still reach stored
// files.
TEST(DriftwellFileSet, RegressionAfterStopDownloadsAreCancelledAndPeersStillServed)
{
    SetFixture f;
    f.Store();
    f.Download("a");
    f.Download("b", "http://files.example/new.pdf");
    f.set->Stop();
    EXPECT_TRUE(f.set->IsStopped());
    f.set->Stop();
    f.Download("c");
    f.RunAll();
    const std::string cancelled = " generic:" + std::to_string(ECANCELED);
    EXPECT_EQ(f.answers, (std::vector<std::string>{"b" + cancelled, "c" + cancelled}));
    f.ReplyMetadata("http://files.example/new.pdf");
    f.RunAll();
    EXPECT_TRUE(f.store->added.empty());
    f.set->AddPeer(*Net::HttpUri::Parse(FileUri), "p", boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
    EXPECT_EQ(f.journal, (Journal{Make, "file1 start", "file1 download a", "file1 stop", "file1 peer p"}));
    EXPECT_EQ(f.answers.size(), 2u);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
