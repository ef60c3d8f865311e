// The download store against the sqlcipher tool, which opens the database with the
// same passphrase, and Python's json, which reads the stored metadata.

#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"

#include "Database/DatabaseException.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/SqliteTool.h"
#include "Net/Driftwell/DriftwellTestFiles.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

namespace fs = boost::filesystem;
using Net::Driftwell::PieceBitset;

// Each test gets a new folder, and in it one database file that both the store under test and the
// sqlcipher tool open. Whatever one side writes, the other has to read.
struct StorePeerFixture : testing::Test
{
    // This body runs after the members are built, so the store has already been opened with the
    // downloads path before that folder exists.
    StorePeerFixture() { fs::create_directories(downloads); }

    // What sqlcipher prints for the script, run on the store's database.
    std::string Sqlcipher(const std::string& script) const
    {
        const Testing::SqliteToolResult result =
            Testing::RunSqliteTool("sqlcipher", database, Testing::KeyPragma("", database) + script);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    // The JSON text as Python's json reads it, written back in the compact sorted form.
    static std::string PythonJson(const std::string& text)
    {
        // Sorted keys and bare separators give one spelling per record, so the result can be
        // compared as text; ensure_ascii=False keeps a character such as é as it is instead of
        // turning it into an escape.
        return Testing::RunProgram(Testing::PythonWithModules() +
                                       " -c 'import json, sys; print(json.dumps(json.loads(sys.stdin.read()), "
                                       "sort_keys=True, separators=(\",\", \":\"), ensure_ascii=False))'",
                                   text);
    }

    // The last piece is one byte short: 10 pieces give 39 bytes, nine pieces of 4 and one of 3.
    // The count must be at least 1, or the unsigned size wraps round. The accent and the quotes in
    // the name make the JSON need both UTF-8 and escaping.
    Net::Driftwell::DownloadFileMetadataPtr Metadata(std::size_t pieces) const
    {
        return Testing::MetadataOf(Testing::PatternBytes(5, pieces * 4 - 1), 4, url.ToString(),
                                   L"r\u00e9sum\u00e9 \"final\".pdf");
    }

    // First of the members: the store below opens its database with the key part
    // below the test root.
    const Testing::TemporaryDirectory& root = Testing::DatabaseTestRoot();
    // The two paths and the store below are built from this folder, so it has to be declared
    // before them; it is also destroyed after the store, which still has the database open.
    Testing::TemporaryDirectory folder;
    fs::path downloads = folder.Path() / "Downloads";
    fs::path database = folder.Path() / "Files.sqc";
    Net::HttpUri url = *Net::HttpUri::Parse("http://files.example/report.pdf");
    DriftwellPersistenceSQLite store{downloads.string(), database, Utility::SimpleBuffer()};
};

TEST_F(StorePeerFixture, SqlcipherSeesTheRecordWeStore)
{
    const Net::Driftwell::DownloadFileMetadataPtr metadata = Metadata(10);
    store.Add(url, metadata);
    PieceBitset held(10);
    held.set(0).set(9);
    store.UpdatePieceBitmap(url, held);

    // Piece 0 is the lowest bit of the first byte (0x01) and piece 9 is bit 1 of the second
    // (0x02), hence X'0102'. The path is compared inside the SQL, so the last column is 1 when it
    // equals what the store returns.
    EXPECT_EQ(Sqlcipher("SELECT Uri, PieceCount, quote(PieceBitmap), FilePath = " +
                        Testing::SqlQuoted(store.GetFilePath(url).string()) + " FROM DriftwellFile;\n"),
              "http://files.example/report.pdf|10|X'0102'|1\n");
    EXPECT_EQ(PythonJson(Sqlcipher("SELECT Metadata FROM DriftwellFile;\n")), Testing::RecordText(*metadata));
}

TEST_F(StorePeerFixture, RowsSqlcipherInsertsReadBack)
{
    const Net::Driftwell::DownloadFileMetadataPtr metadata = Metadata(10);
    const std::string record = Testing::SqlQuoted(Testing::RecordText(*metadata));
    // The store made the table when the fixture opened it, so the tool can insert at once. The
    // values go by column position: URL, metadata, path, piece count, bitmap.
    Sqlcipher("INSERT INTO DriftwellFile VALUES ('http://h/exact', " + record +
              ", '/d/r\xC3\xA9sum\xC3\xA9', 10, X'0102');\n"
              "INSERT INTO DriftwellFile VALUES ('http://h/longer', " +
              record +
              ", '/d/longer', 10, X'0102FF');\n"
              "INSERT INTO DriftwellFile VALUES ('http://h/shorter', " +
              record + ", '/d/shorter', 20, X'01');\n");

    struct Case
    {
        const char* url;
        const char* path;
        PieceBitset held;
    };
    // 0x201 is 0x200 + 0x1, pieces 9 and 0, the same as the bytes 01 02. The last row has one byte
    // where 20 pieces need three, so pieces 8 to 19 come back unset. Its metadata still describes
    // ten pieces: the size of the bitmap follows the PieceCount column.
    const Case cases[] = {
        {"http://h/exact", "/d/r\xC3\xA9sum\xC3\xA9", PieceBitset(10, 0x201)},
        // The bits past the count are dropped, the missing ones read as 0.
        {"http://h/longer", "/d/longer", PieceBitset(10, 0x201)},
        {"http://h/shorter", "/d/shorter", PieceBitset(20, 0x1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const Net::HttpUri fileUrl = *Net::HttpUri::Parse(c.url);
        EXPECT_TRUE(store.Exists(fileUrl));
        EXPECT_EQ(Testing::RecordText(*store.GetMetadata(fileUrl)), Testing::RecordText(*metadata));
        EXPECT_EQ(store.GetFilePath(fileUrl), fs::path(c.path));
        EXPECT_EQ(store.GetPieceBitmap(fileUrl), c.held);
    }
}

// The second metadata has 3 pieces instead of 10, so a replaced row would differ from the text
// taken before the attempt.
TEST_F(StorePeerFixture, SecondAddThrowsAndSqlcipherSeesTheRowUnchanged)
{
    store.Add(url, Metadata(10));
    const std::string row = Sqlcipher("SELECT * FROM DriftwellFile;\n");
    EXPECT_THROW(store.Add(url, Metadata(3)), Database::DatabaseException);
    EXPECT_EQ(Sqlcipher("SELECT * FROM DriftwellFile;\n"), row);
}

// A database that sqlcipher holds in an exclusive transaction: a store opening it and
// the one already open fail each call with the engine's busy result ("database file is
// locked"), and the records outlive the hold as they were, without the tool's
// uncommitted changes.
TEST_F(StorePeerFixture, HeldExclusiveBySqlcipherEveryCallFailsBusyAndNothingIsLost)
{
    store.Add(url, Metadata(10));
    PieceBitset held(10);
    held.set(2).set(7);
    store.UpdatePieceBitmap(url, held);
    // Taken before the hold begins, as the tool's own reads would meet the lock too.
    const std::string rows = Sqlcipher("SELECT * FROM DriftwellFile;\n");
    const Net::HttpUri other = *Net::HttpUri::Parse("http://files.example/other.pdf");

    // The uncommitted X'FF03' marks all ten pieces held, so it cannot be mistaken for the stored
    // pieces 2 and 7 if it leaked into a later read.
    Testing::SqlcipherExclusiveHolder tool(database, Testing::KeyPragma("", database),
                                           "UPDATE DriftwellFile SET PieceBitmap = X'FF03';\n");
    // Each writing call would leave a trace if it got through: flip() turns the bitmap into its
    // complement, Add brings a second row, and Remove takes the only one away. As flip() changes
    // held itself, the final check spells out its value instead of using held.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"open", [this] { DriftwellPersistenceSQLite opened(downloads.string(), database, Utility::SimpleBuffer()); }},
        {"Exists", [this] { store.Exists(url); }},
        {"GetMetadata", [this] { store.GetMetadata(url); }},
        {"GetFilePath", [this] { store.GetFilePath(url); }},
        {"GetPieceBitmap", [this] { store.GetPieceBitmap(url); }},
        {"UpdatePieceBitmap", [this, &held] { store.UpdatePieceBitmap(url, held.flip()); }},
        {"Add", [this, &other] { store.Add(other, Metadata(3)); }},
        {"Remove", [this] { store.Remove(url); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        try
        {
            call.second();
            ADD_FAILURE() << "no exception";
        }
        catch (const Database::DatabaseException& e)
        {
            // 5 is SQLITE_BUSY; another database error would not show that the lock was the cause.
            EXPECT_EQ(Testing::SqliteCode(e), 5) << e.what();
            const boost::system::error_code* code = boost::get_error_info<Core::TagErrorCode>(e);
            ASSERT_NE(code, nullptr);
            EXPECT_EQ(code->message(), "database file is locked");
        }
    }
    // The hold has to end here, before the reads below, which would otherwise fail busy as well.
    EXPECT_EQ(tool.Release(), 0);

    EXPECT_EQ(Sqlcipher("SELECT * FROM DriftwellFile;\n"), rows);
    DriftwellPersistenceSQLite reopened(downloads.string(), database, Utility::SimpleBuffer());
    // The store that met the lock must work again without being reopened, and a new one must see
    // the same record. 0x84 is 128 + 4, pieces 7 and 2.
    for (DriftwellPersistenceSQLite* reader : {&store, &reopened})
    {
        EXPECT_TRUE(reader->Exists(url));
        EXPECT_EQ(reader->GetPieceBitmap(url), PieceBitset(10, 0x84));
        EXPECT_FALSE(reader->Exists(other));
    }
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
