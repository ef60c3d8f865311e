// The factory against the sqlcipher and sqlite3 command-line tools: the same
// passphrase opens the same file on both sides, and a tool without it is refused.

#include "Database/SQLite/SQLiteConnectionFactory.h"

#include "Database/DatabaseException.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/SqliteTool.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <string>

namespace Tavrin {
namespace Database {
namespace SQLite {
namespace {

using Testing::RunSqliteTool;
using Testing::SqliteToolResult;
using Testing::SqlQuoted;

// Gives each test a folder of its own and one database path in it. The factory and the tools must
// be handed that same path text, since a different spelling of it makes a different key.
class SQLiteConnectionFactoryPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Testing::DatabaseTestRoot();
        // Only names the file. It first comes into being when a test opens it through the factory
        // or lets a tool write to it.
        m_path = m_folder.Path() / "Files.sqc";
    }

    // The passphrase begins with the text of the path, which is why a test can cut the path off
    // with substr and keep the rest.
    std::string Passphrase(const std::string& callerKey, const boost::filesystem::path& path) const
    {
        return Testing::DatabasePassphrase(callerKey, path);
    }

    // Meant to stand at the very start of a script: SQLCipher needs the key before the first
    // statement that touches the database file.
    std::string KeyPragma(const std::string& callerKey) const { return Testing::KeyPragma(callerKey, m_path); }

    ISqlConnectionPtr Open(const std::string& callerKey)
    {
        return SQLiteConnectionFactory::Instance()->Open(m_path, Utility::SimpleBuffer(callerKey));
    }

    Testing::TemporaryDirectory m_folder;
    boost::filesystem::path m_path;
};

TEST_F(SQLiteConnectionFactoryPeerTest, SqlcipherReadsWhatWeWrite)
{
    {
        // The inner scope ends before the tool runs. Both the connection and the insert command
        // must go, because a statement keeps its connection open.
        ISqlConnectionPtr connection = Open("caller's key");
        connection->CreateCommand("CREATE TABLE t (k INTEGER, v TEXT)")->Execute(ExpectedRowCount::Any);
        ISqlCommandPtr insert = connection->CreateCommand("INSERT INTO t VALUES (?, ?)");
        insert->BindParameter(0, 1);
        insert->BindParameter(1, "one");
        insert->Execute(ExpectedRowCount::ExactlyOne);
        // The same command is bound and executed again without an explicit reset, so Execute has
        // to leave it ready for new values.
        insert->BindParameter(0, 2);
        // The wide text has to be stored as UTF-8: U+00E9 becomes the bytes C3 A9, which the tool
        // prints unchanged.
        insert->BindParameter(1, std::wstring(L"\u00e9t\u00e9"));
        insert->Execute(ExpectedRowCount::ExactlyOne);
    }
    const SqliteToolResult result =
        RunSqliteTool("sqlcipher", m_path, KeyPragma("caller's key") + "SELECT k, v FROM t ORDER BY k;\n");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "1|one\n2|\xC3\xA9t\xC3\xA9\n");
}

TEST_F(SQLiteConnectionFactoryPeerTest, WeReadWhatSqlcipherWrites)
{
    const SqliteToolResult result = RunSqliteTool("sqlcipher", m_path,
                                                  KeyPragma("") + "CREATE TABLE t (k INTEGER, v BLOB);\n"
                                                                  "INSERT INTO t VALUES (7, x'00ff10');\n");
    // An assertion, not an expectation: had the tool written nothing, the open below would create
    // an empty database and fail later on a missing table.
    ASSERT_EQ(result.status, 0) << result.output;
    ISqlQueryPtr query = Open("")->CreateQuery("SELECT k, v FROM t");
    query->Execute();
    ASSERT_TRUE(query->HasRow());
    EXPECT_EQ(query->GetInt32(0), 7);
    const Utility::SimpleBuffer blob = query->GetBlob(1);
    // The length 3 is needed because the literal starts with a zero byte; built from the pointer
    // alone, the string would be empty.
    EXPECT_EQ(std::string(blob.GetData(), blob.GetData() + blob.GetSize()), std::string("\x00\xff\x10", 3));
}

TEST_F(SQLiteConnectionFactoryPeerTest, ToolsWithoutTheKeyFindNoDatabase)
{
    // A real table has to be written first. SQLite takes a file of zero bytes for a valid empty
    // database, so the tools would complain of a missing table instead.
    Open("")->CreateCommand("CREATE TABLE t (v)")->Execute(ExpectedRowCount::Any);
    const struct
    {
        const char* tool;
        std::string script;
    } cases[] = {
        {"sqlite3", "SELECT COUNT(*) FROM t;\n"},
        {"sqlcipher", "SELECT COUNT(*) FROM t;\n"},
        // The caller's key and the key part without the path: the path is part of the key.
        {"sqlcipher", "PRAGMA key=" +
                          SqlQuoted(Passphrase("", m_path).substr(m_path.string().size())) +
                          ";\nSELECT COUNT(*) FROM t;\n"},
    };
    for (const auto& c : cases)
    {
        // The parentheses make the inner sum a std::string first; two plain character pointers
        // cannot be added.
        SCOPED_TRACE(c.tool + (" " + c.script));
        const SqliteToolResult result = RunSqliteTool(c.tool, m_path, c.script);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find("not a database"), std::string::npos) << result.output;
        if (std::string(c.tool) == "sqlite3")
        {
            EXPECT_NE(result.output.find("file is not a database"), std::string::npos) << result.output;
        }
    }
}

// While another process holds the database in a write transaction, the open fails
// with the engine's busy result and the file with all its rows survives.
TEST_F(SQLiteConnectionFactoryPeerTest, DatabaseLockedByAnotherProcessIsNeverDeleted)
{
    {
        // This connection is closed at the end of the scope, so it cannot stand in the way of the
        // tool's exclusive lock.
        ISqlConnectionPtr connection = Open("");
        connection->CreateCommand("CREATE TABLE t (v)")->Execute(ExpectedRowCount::Any);
        connection->CreateCommand("INSERT INTO t VALUES ('kept')")->Execute(ExpectedRowCount::ExactlyOne);
    }
    Testing::SqlcipherExclusiveHolder tool(m_path, KeyPragma(""), "INSERT INTO t VALUES ('pending');\n");

    try
    {
        Open("");
        ADD_FAILURE() << "no exception";
    }
    catch (const DatabaseException& e)
    {
        EXPECT_EQ(Testing::SqliteCode(e), 5);
        const boost::filesystem::path* path = boost::get_error_info<Utility::TagErrorPath>(e);
        // get_error_info gives null when the exception carries no path, so this guards the
        // dereference that follows.
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(*path, m_path);
    }
    EXPECT_TRUE(boost::filesystem::exists(m_path));

    // The lock has to be given up before the reopen, which would otherwise fail as the first open
    // did.
    EXPECT_EQ(tool.Release(), 0);
    ISqlQueryPtr query = Open("")->CreateQuery("SELECT v FROM t");
    query->Execute();
    ASSERT_TRUE(query->HasRow());
    EXPECT_EQ(query->GetString(0), "kept");
    query->Next();
    // One row only: the tool's pending insert was never committed, so it must not show up beside
    // the kept one.
    EXPECT_FALSE(query->HasRow());
}

} // namespace
} // namespace SQLite
} // namespace Database
} // namespace Tavrin
