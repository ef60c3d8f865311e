// The store and the disk file together, killed with -9 at random points of a download
// that writes and flushes each piece before it marks it held: whatever the kill
// interrupted (a piece's write, its flush, the store's transaction), the database
// opens in place afterwards and every piece it says is held is right on disk.

#include "Endpoint/Driftwell/CrashTestFile.h"
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"

#include "Database/DatabaseTestSupport.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Support/ChildProcess.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace Tavrin {
namespace Endpoint {
namespace {

namespace fs = boost::filesystem;

ino_t InodeOf(const fs::path& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The child's downloads folder and database in a folder of their own, and the URL of
// its file.
struct CrashTestPlace
{
    CrashTestPlace() { fs::create_directories(downloads); }

    Testing::TemporaryDirectory folder;
    const fs::path downloads = folder.Path() / "Downloads";
    const fs::path database = folder.Path() / "Files.sqc";
    const std::string url = "http://files.example/report.pdf";
};

// Starts the child on the store, waits for its first step (the record is added
// before it) and kills it.
void RunChildForOneStep(const fs::path& downloads, const fs::path& database, const std::string& url)
{
    Testing::ChildProcess child({Testing::SiblingExecutable("DriftwellChild").string(), "pieces", downloads.string(),
                                 database.string(), url, "1"},
                                {}, Testing::ChildProcess::PipeOutput);
    if (child.ReadLine().empty())
        throw std::runtime_error("the child ended");
    child.Signal(SIGKILL);
    child.Wait();
}

// Whether the record that a child stored opens in the test process, in a process
// whose folder manager was made before the database tests' TAVRIN_ROOT was set, as
// any earlier test asking for a folder makes it (the download manager's do).
bool ChildsRecordOpensAfterAnEarlierTestAskedForAFolder()
{
    static_cast<void>(Utility::ApplicationDataFolderManager::Instance());
    Testing::DatabaseTestRoot();
    const CrashTestPlace place;
    RunChildForOneStep(place.downloads, place.database, place.url);
    DriftwellPersistenceSQLite store(place.downloads.string(), place.database, Utility::SimpleBuffer());
    return store.Exists(*Net::HttpUri::Parse(place.url));
}

// The test process kept the folders of the moment its folder manager was made, and
// with them another key part than the child, which reads TAVRIN_ROOT afresh: the
// test could not read what the child wrote, and the store replaced the database as
// unreadable. The crash test lost its record whenever a download manager test ran
// before it in its process. In a process of its own, where the folder manager is
// made first.
TEST(DriftwellStoreCrashDeathTest, RegressionAChildsRecordOpensInATestProcessThatAskedForAFolderFirst)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool opens = ChildsRecordOpensAfterAnEarlierTestAskedForAFolder();
            std::fprintf(stderr, opens ? "the record opens\n" : "the record is gone\n");
            std::exit(opens ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "the record opens");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(DriftwellStoreCrash, AfterAKillEveryPieceMarkedHeldIsRightOnDisk)
{
    Testing::DatabaseTestRoot();
    const CrashTestPlace place;
    const fs::path& downloads = place.downloads;
    const fs::path& database = place.database;
    const std::string& url = place.url;
    const Net::HttpUri fileUrl = *Net::HttpUri::Parse(url);
    const std::string expectedRecord = Testing::RecordText(*Testing::CrashTestMetadata(url));
    const std::unique_ptr<Utility::IHashAlgorithm> sha1 = Utility::HashAlgorithmFactory::Instance()->CreateSha1();

    std::mt19937 random(39);
    ino_t inode = 0;
    int hotJournals = 0;
    for (unsigned round = 0; round < 20; ++round)
    {
        // Each piece is two steps, its write and its mark: a kill just after an odd
        // step lands in the store's transaction, after an even one in a piece's write.
        const int steps = std::uniform_int_distribution<int>(1, 12)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(steps) + " steps");
        {
            Testing::ChildProcess child({Testing::SiblingExecutable("DriftwellChild").string(), "pieces",
                                         downloads.string(), database.string(), url, std::to_string(round)},
                                        {}, Testing::ChildProcess::PipeOutput);
            for (int i = 0; i < steps; ++i)
                ASSERT_NE(child.ReadLine(), "") << "the child ended";
            child.Signal(SIGKILL);
            ASSERT_EQ(child.Wait(), 128 + SIGKILL);
        }
        if (fs::exists(database.string() + "-journal"))
            ++hotJournals;
        if (round == 0)
            inode = InodeOf(database);

        const ino_t beforeOpen = InodeOf(database);
        const bool journalBeforeOpen = fs::exists(database.string() + "-journal");
        // A second name holds the file's inode while the store opens: a database
        // replaced on open then always shows a new inode, where ext4 would hand the
        // freed one to the new file.
        const fs::path kept = database.string() + ".kept";
        fs::create_hard_link(database, kept);
        DriftwellPersistenceSQLite store(downloads.string(), database, Utility::SimpleBuffer());
        fs::remove(kept);
        // A record gone after a kill is either a store that replaced the database on
        // open (a new inode) or one the kill cost its committed row: say which.
        ASSERT_TRUE(store.Exists(fileUrl)) << (InodeOf(database) != beforeOpen ? "the database was replaced on open"
                                                                               : "the database kept its inode")
                                           << (journalBeforeOpen ? ", a journal was left" : ", no journal was left");
        const Net::Driftwell::DownloadFileMetadataPtr metadata = store.GetMetadata(fileUrl);
        EXPECT_EQ(Testing::RecordText(*metadata), expectedRecord);
        const Net::Driftwell::PieceBitset held = store.GetPieceBitmap(fileUrl);
        ASSERT_EQ(held.size(), metadata->GetPieceCount());
        const fs::path path = store.GetFilePath(fileUrl);
        EXPECT_EQ(path.parent_path(), downloads);
        EXPECT_EQ(InodeOf(database), inode);

        if (held.none())
            continue;
        Net::Driftwell::DriftwellDiskFile disk(path, metadata->GetModificationDate());
        disk.OpenForReading();
        for (std::size_t piece = 0; piece < held.size(); ++piece)
        {
            if (!held.test(piece))
                continue;
            const std::size_t offset = piece * Testing::CrashTestPieceLength;
            const std::size_t length =
                std::min<std::size_t>(Testing::CrashTestPieceLength, metadata->GetFileLength() - offset);
            Utility::SimpleBuffer bytes(length);
            disk.Read(offset, bytes, 0, length);
            const Utility::SimpleBuffer digest = sha1->Compute(bytes);
            EXPECT_EQ(std::memcmp(digest.GetData(), metadata->GetPieceHashes()->GetData() + piece * digest.GetSize(),
                                  digest.GetSize()),
                      0)
                << "piece " << piece;
        }
    }
    // How often a kill interrupted the store's own transaction, for the log.
    RecordProperty("HotJournals", hotJournals);
    std::printf("%d of 20 kills left a hot journal\n", hotJournals);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
