/*
 * Exercises the download store on a real database file in a temporary folder. The fixture opens
 * the connection itself and hands it to the store, so a test can write through the store and check
 * the rows with SQL, or alter a row with SQL and read it through the store. The tests go from the
 * empty table through adding, updating and removing a record to URLs without one and a damaged
 * piece count. The last test creates files on disk under the paths the store chose, to show that
 * they stay in the downloads folder.
 */
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"

#include "Database/DatabaseException.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/SQLite/SQLiteConnectionFactory.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"
#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Text/StringConversion.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <regex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

namespace fs = boost::filesystem;
using Net::Driftwell::PieceBitset;

// The blocks come out lowest first, so pieces 0 and 9 of ten give 0x01, 0x02, the order in which
// the database holds them. An empty bitmap gives an empty vector.
std::vector<unsigned char> Bytes(const PieceBitset& bits)
{
    std::vector<unsigned char> bytes(bits.num_blocks());
    boost::to_block_range(bits, bytes.begin());
    return bytes;
}

struct StoreFixture : testing::Test
{
    StoreFixture()
    {
        // Called before the database is opened, since the key part that opening needs is kept
        // below the test root.
        Testing::DatabaseTestRoot();
        fs::create_directories(downloads);
        connection = Database::SQLite::SQLiteConnectionFactory::Instance()->Open(database, Utility::SimpleBuffer());
        store = boost::make_shared<DriftwellPersistenceSQLite>(downloads.string(), connection);
    }

    // A file of 10 pieces of 4 bytes.
    Net::Driftwell::DownloadFileMetadataPtr TenPieces(const std::wstring& name = L"report.pdf") const
    {
        // 38 bytes make nine pieces of 4 and a last one of 2.
        return Testing::MetadataOf(Testing::PatternBytes(3, 38), 4, url.ToString(), name);
    }

    // Reads the first column of the first row only, so the statement must return a row with an
    // integer there. COUNT(*) does so even on an empty table; a plain column needs a record to be
    // present.
    std::int64_t Count(const std::string& sql) const
    {
        const Database::ISqlQueryPtr query = connection->CreateQuery(sql);
        query->Execute();
        return query->GetInt64(0);
    }

    // The order matters: the paths are derived from the folder, and on destruction the store and
    // the connection go first, before the folder that holds their file.
    Testing::TemporaryDirectory folder;
    fs::path downloads = folder.Path() / "Downloads";
    fs::path database = folder.Path() / "Files.sqc";
    Net::HttpUri url = *Net::HttpUri::Parse("http://files.example/report.pdf");
    Database::ISqlConnectionPtr connection;
    Net::Driftwell::IDriftwellPersistencePtr store;
};

TEST_F(StoreFixture, FreshStoreHasTheTableAndNoRecord)
{
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'DriftwellFile'"), 1);
    EXPECT_FALSE(store->Exists(url));
    // Made again at every start, without harm.
    DriftwellPersistenceSQLite again(downloads.string(), database, Utility::SimpleBuffer());
    EXPECT_FALSE(again.Exists(url));
}

TEST_F(StoreFixture, AddedRecordReadsBackWithNoPieceHeld)
{
    const Net::Driftwell::DownloadFileMetadataPtr metadata = TenPieces();
    store->Add(url, metadata);
    EXPECT_TRUE(store->Exists(url));
    EXPECT_EQ(Testing::RecordText(*store->GetMetadata(url)), Testing::RecordText(*metadata));
    const PieceBitset held = store->GetPieceBitmap(url);
    EXPECT_EQ(held.size(), 10u);
    EXPECT_TRUE(held.none());
    EXPECT_EQ(Count("SELECT PieceCount FROM DriftwellFile"), 10);
    // Ten pieces need two bytes, and Add writes them both as zeros. The condition on the value and
    // the length together show that the full width is stored from the start.
    EXPECT_EQ(Count("SELECT length(PieceBitmap) FROM DriftwellFile WHERE PieceBitmap = X'0000'"), 2);

    const fs::path path = store->GetFilePath(url);
    EXPECT_EQ(path.parent_path(), downloads);
    // The suffix comes after the extension: an underscore and 16 characters of the base32
    // alphabet, A to Z and 2 to 7. It differs from one record to another, so the test matches its
    // form.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("report\\.pdf_[A-Z2-7]{16}")))
        << path.filename();
}

TEST_F(StoreFixture, SecondAddThrowsAndLeavesTheFirstRecord)
{
    store->Add(url, TenPieces());
    const fs::path path = store->GetFilePath(url);
    const std::string record = Testing::RecordText(*store->GetMetadata(url));
    // Marked between the two Adds, so that a second Add which reset the bitmap would show, not
    // just one that replaced the metadata or the path.
    store->UpdatePieceBitmap(url, PieceBitset(10, 0x201));
    try
    {
        store->Add(url, Testing::MetadataOf("other", 2, url.ToString(), L"other.pdf"));
        ADD_FAILURE() << "no exception";
    }
    catch (const Database::DatabaseException& e)
    {
        // The refusal is reported as a row count that did not match, so the test looks for that
        // text and not for an error of the engine.
        EXPECT_NE(std::string(e.what()).find("unexpected row count"), std::string::npos) << e.what();
    }
    EXPECT_EQ(store->GetFilePath(url), path);
    EXPECT_EQ(Testing::RecordText(*store->GetMetadata(url)), record);
    EXPECT_EQ(Bytes(store->GetPieceBitmap(url)), (std::vector<unsigned char>{0x01, 0x02}));
}

TEST_F(StoreFixture, UpdateStoresTheWholeBitmapInThePiecesByteForm)
{
    store->Add(url, TenPieces());
    PieceBitset held(10);
    held.set(0).set(9);
    store->UpdatePieceBitmap(url, held);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DriftwellFile WHERE PieceBitmap = X'0102'"), 1);
    EXPECT_EQ(store->GetPieceBitmap(url), held);
}

TEST_F(StoreFixture, UrlWithoutRecordReadsEmptyAndRefusesAnUpdate)
{
    // Without a record there is no metadata to return, so this read throws, while the path and the
    // bitmap come back empty.
    EXPECT_THROW(store->GetMetadata(url), Utility::SerializationException);
    EXPECT_EQ(store->GetFilePath(url), fs::path());
    EXPECT_TRUE(store->GetPieceBitmap(url).empty());
    EXPECT_THROW(store->UpdatePieceBitmap(url, PieceBitset(10)), Database::DatabaseException);
    // Removing what is not there must pass quietly; an exception here would fail the test.
    store->Remove(url);

    store->Add(url, TenPieces());
    store->Remove(url);
    EXPECT_FALSE(store->Exists(url));
}

// The persistent bitmap names its record by the text of the metadata's URL; a record
// added under another text of the same file is not found.
TEST_F(StoreFixture, BitmapOfAnotherUrlTextFindsNoRecord)
{
    // The two URLs differ only in the fragment, #top. The reads then find an empty bitmap, so all
    // three counts are 0, but a write has no row to update and throws.
    store->Add(url, TenPieces());
    const Net::HttpUri other = *Net::HttpUri::Parse("http://files.example/report.pdf#top");
    Net::Driftwell::DriftwellPieceBitmapPersistent bitmap(other, store);
    EXPECT_EQ(bitmap.GetPieceCount(), 0u);
    EXPECT_EQ(bitmap.GetHeldCount(), 0u);
    EXPECT_EQ(bitmap.GetMissingCount(), 0u);
    EXPECT_THROW(bitmap.MarkAllMissing(), Database::DatabaseException);
}

TEST_F(StoreFixture, NegativeStoredPieceCountIsRefused)
{
    store->Add(url, TenPieces());
    // ExactlyOne makes sure the damage was really done to the one record. Taken as an unsigned
    // size, -1 would become an enormous piece count.
    connection->CreateCommand("UPDATE DriftwellFile SET PieceCount = -1")->Execute(Database::ExpectedRowCount::ExactlyOne);
    EXPECT_THROW(store->GetPieceBitmap(url), Database::DatabaseException);
}

// The local name was the server's file name with a suffix, joined to the downloads
// folder: "../../x" or "a/b" put the file outside it.
TEST_F(StoreFixture, RegressionEveryFileNameLandsInTheDownloadsFolder)
{
    struct Case
    {
        const char* what;
        // A wide string and not a pointer, because the name with the inner NUL needs its length of
        // 3 given; read up to the NUL it would be just "a".
        std::wstring name;
    };
    const Case cases[] = {
        {"a climb out", L"../../x"},
        {"a sub-folder", L"a/b"},
        {"the parent", L".."},
        {"the folder itself", L"."},
        {"an absolute path", L"/etc/passwd"},
        {"an inner NUL", std::wstring(L"a\0b", 3)},
        {"control characters", L"a\nb\tc\x7f"},
        {"1,000 bytes", std::wstring(1000, L'n')},
        {"1,000 bytes of two-byte characters", std::wstring(500, L'\u00e9')},
        {"non-ASCII", L"r\u00e9sum\u00e9 \u6587\u4ef6 \U0001F4C4.pdf"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The index of the case ends the URL, /0 to /9, as a second Add under the same URL would
        // throw.
        const Net::HttpUri fileUrl = *Net::HttpUri::Parse("http://files.example/" + std::to_string(&c - cases));
        const Net::Driftwell::DownloadFileMetadataPtr metadata = TenPieces(c.name);
        store->Add(fileUrl, metadata);
        // The metadata keeps the server's name unchanged; only the local path is adapted.
        EXPECT_EQ(store->GetMetadata(fileUrl)->GetFileName(), c.name);

        const fs::path path = store->GetFilePath(fileUrl);
        // This compares the path as text. Creating the file then shows that the file system takes
        // the name, which matters for the 1,000-byte ones, as Linux file systems commonly allow
        // 255 bytes.
        EXPECT_EQ(path.parent_path(), downloads) << path;
        Net::Driftwell::DriftwellDiskFile disk(path, metadata->GetModificationDate());
        ASSERT_NO_THROW(disk.Create()) << path;
        disk.Close();
        EXPECT_TRUE(fs::is_regular_file(downloads / path.filename())) << path;
        // Shortening a name of two-byte characters must not cut one in half, so what is left has
        // to convert back to wide text.
        EXPECT_NO_THROW(Utility::MultiByteToWide(path.filename().string()));
        // Cleared in each round, so that anything still in the folder after the loop was put there
        // under another name.
        fs::remove(path);
    }
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_EQ(Testing::Listing(folder.Path()), (std::vector<std::string>{"Downloads", "Files.sqc"}));
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
