// One file's whole machinery, built by the public file object on the shared I/O
// service, downloading from nginx into a store that keeps its bitmap in memory: a
// first download, a resume after the file on disk was lost or damaged, and a
// download that failed for want of room and then succeeds.
#include "Net/Driftwell/DriftwellFile.h"

#include "CountingPersistence.h"
#include "DriftwellTestFiles.h"
#include "DriftwellWireFixture.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpClient.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Support/FileSizeLimit.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace Tavrin {
namespace Testing {
namespace {

const std::uint64_t PieceSize = 65536;

class NoPeers : public Net::Driftwell::IDriftwellPeerConnector
{
    void AsyncConnectImpl(const Net::HttpUri&, const std::string&, const ConnectHandler& handler) override
    {
        boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(), [handler] {
            handler(boost::system::errc::make_error_code(boost::system::errc::connection_refused),
                    boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
        });
    }
};

class DriftwellFilePeer : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TemporaryDirectory;
        s_certificates = new TestCertificates(s_folder->String());
        s_nginx = new NginxPeer(*s_certificates);
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_certificates;
        delete s_folder;
    }

    DriftwellFilePeer()
        : content(PatternBytes(21, 5 * PieceSize + 1234))
        , path(m_files.Path() / "Downloads" / "file.bin")
        , metadata(boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
              L"file.bin", "application/octet-stream", content.size(),
              boost::posix_time::from_iso_string("20150701T130509"), Utility::HashAlgorithmType::Sha256, PieceSize,
              PieceHashesOf(content, PieceSize, Utility::HashAlgorithmType::Sha256),
              *Net::HttpUri::Parse("http://127.0.0.1:" + std::to_string(s_nginx->httpPort) + "/files/file.bin"),
              boost::optional<Net::HttpUri>()))
    {
        s_nginx->AddFile("file.bin", content);
        boost::filesystem::create_directories(path.parent_path());
    }

    // A file object over the store; its finish callback counted.
    Net::Driftwell::IDriftwellFilePtr Open(const boost::shared_ptr<CountingPersistence>& store)
    {
        const Net::Driftwell::IDriftwellFilePtr file = Net::Driftwell::DriftwellFile::Create(
            IO::IOServiceSingleton::Instance()->GetIOService(), metadata, path, store, boost::make_shared<NoPeers>(),
            Net::HttpClient::Create(), "me");
        // The count outlives the fixture: a file's finish callback is posted, and may
        // run on the I/O thread after the test that made the file has ended.
        file->StartDownloading([finished = finished] { ++*finished; });
        return file;
    }

    // A copy of the file to a destination of its own: the error and media type.
    std::pair<boost::system::error_code, std::string> Fetch(const Net::Driftwell::IDriftwellFilePtr& file,
                                                            const std::string& name)
    {
        std::promise<std::pair<boost::system::error_code, std::string>> answer;
        file->DownloadFile(m_files.Path() / name, [&](const boost::system::error_code& error, const std::string& type) {
            answer.set_value(std::make_pair(error, type));
        });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return future.get();
    }

    std::string Read(const std::string& name) const { return ReadTextFile((m_files.Path() / name).string()); }

    static TemporaryDirectory* s_folder;
    static TestCertificates* s_certificates;
    static NginxPeer* s_nginx;
    TemporaryDirectory m_files;
    const std::string content;
    const boost::filesystem::path path;
    const Net::Driftwell::DownloadFileMetadataPtr metadata;
    const std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
};

TemporaryDirectory* DriftwellFilePeer::s_folder = nullptr;
TestCertificates* DriftwellFilePeer::s_certificates = nullptr;
NginxPeer* DriftwellFilePeer::s_nginx = nullptr;

// A new record names a file that does not exist yet; the file is created, not opened.
TEST_F(DriftwellFilePeer, RegressionAFirstDownloadCompletes)
{
    const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(6));
    ASSERT_FALSE(boost::filesystem::exists(path));
    const auto file = Open(store);
    const auto result = Fetch(file, "copy.bin");
    ASSERT_FALSE(result.first) << result.first.message();
    EXPECT_EQ(result.second, "application/octet-stream");
    EXPECT_TRUE(Read("copy.bin") == content);
    EXPECT_EQ(store->stored.count(), 6u);
}

// Pieces the store holds are checked first: a lost file makes every one of them
// missing, a damaged piece only that one; either way the download then completes.
TEST_F(DriftwellFilePeer, HeldPiecesThatTheDiskDoesNotHoldAreFetchedAgain)
{
    ProcessLogCapture& log = DriftwellLogLines();
    {
        const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(6, 0x24));
        const auto result = Fetch(Open(store), "lost.bin");
        ASSERT_FALSE(result.first) << result.first.message();
        EXPECT_TRUE(Read("lost.bin") == content);
        for (int piece : {2, 5})
        {
            EXPECT_EQ(log.Count("E Piece integrity checked failed for piece" + std::to_string(piece)), 1u);
            std::size_t readFailed = 0;
            for (const std::string& line : log.Lines())
                readFailed += line.find("E Piece read failed for piece " + std::to_string(piece)) == 0;
            EXPECT_EQ(readFailed, 1u);
        }
    }
    // The file is whole now; damage piece 3 and claim 1 and 3 held.
    std::string damaged = content;
    damaged[3 * PieceSize + 7] ^= 1;
    WriteTextFile(path.string(), damaged);
    const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(6, 0x0A));
    const auto result = Fetch(Open(store), "damaged.bin");
    ASSERT_FALSE(result.first) << result.first.message();
    EXPECT_TRUE(Read("damaged.bin") == content);
    EXPECT_EQ(log.Count("E Piece integrity checked failed for piece3"), 1u);
    EXPECT_EQ(log.Count("E Piece integrity checked failed for piece1"), 0u);
}

// A failed download ends the file's work (its finish callback), so that the file set
// lets it go; the next file object over the same record resumes and completes.
TEST_F(DriftwellFilePeer, RegressionADiskFullFailureThenRoomTheNextRequestCompletes)
{
    const auto store = boost::make_shared<CountingPersistence>(Net::Driftwell::PieceBitset(6));
    {
        const FileSizeLimit limit(2 * PieceSize + 100);
        const auto file = Open(store);
        const auto result = Fetch(file, "full.bin");
        EXPECT_EQ(result.first.value(), EFBIG) << result.first.message();
        for (int i = 0; i < 2000 && finished->load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(finished->load(), 1);
    }
    const auto result = Fetch(Open(store), "room.bin");
    ASSERT_FALSE(result.first) << result.first.message();
    EXPECT_TRUE(Read("room.bin") == content);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
