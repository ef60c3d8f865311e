/*
 * Opens database files through the factory and checks which failures end in a fresh database and
 * which leave the file alone. With creation allowed, a file the key does not decrypt is removed
 * and replaced by an empty one; without creation, or when the cause is something else such as a
 * lock, the open throws and the contents stay. Tests prepare a file with known rows or random
 * bytes, open it, then compare raw bytes or count tables. Connections are closed before a reopen
 * wherever the result must come from the file. The stored key part is tested on its own, since
 * losing it would lock out the databases made with it.
 */
#include "Database/SQLite/SQLiteConnectionFactory.h"

#include "Database/DatabaseException.h"
#include "Database/SQLite/DatabaseKeyPart.h"
#include "Database/SQLite/SQLiteApi.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/ProcessLogCapture.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <sys/stat.h>

namespace Tavrin {
namespace Database {
namespace SQLite {
namespace {

using Testing::SqliteCode;

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const boost::filesystem::path& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are in place when the function returns.
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. Each generator
// value supplies one byte, its lowest eight bits.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

Utility::SimpleBuffer Key(const std::string& text)
{
    return Utility::SimpleBuffer(text);
}

class SQLiteConnectionFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override { Testing::DatabaseTestRoot(); }

    SQLiteConnectionFactory& Factory() { return *SQLiteConnectionFactory::Instance(); }

    // A database at path holding one row with the value.
    void CreateWithRow(const boost::filesystem::path& path, const Utility::SimpleBuffer& key, const std::string& value)
    {
        // The connection and the command are both local, so the database is closed again when this
        // returns and the caller can open or read the file.
        ISqlConnectionPtr connection = Factory().Open(path, key);
        connection->CreateCommand("CREATE TABLE t (v TEXT)")->Execute(ExpectedRowCount::Any);
        ISqlCommandPtr insert = connection->CreateCommand("INSERT INTO t VALUES (?)");
        insert->BindParameter(0, value);
        insert->Execute(ExpectedRowCount::ExactlyOne);
    }

    // Reading sqlite_master makes the engine decrypt the file, so this also shows that the key
    // fits. COUNT(*) yields one row even for an empty database, hence no HasRow check.
    static int TableCount(const ISqlConnectionPtr& connection)
    {
        ISqlQueryPtr query = connection->CreateQuery("SELECT COUNT(*) FROM sqlite_master");
        query->Execute();
        return query->GetInt32(0);
    }

    // The failure of an open that must throw; its "sqlite" code and path are checked.
    void ExpectOpenFails(const boost::filesystem::path& path, const Utility::SimpleBuffer& key, int flags, int code)
    {
        try
        {
            // Goes through OpenImpl because the flags decide whether an unreadable file may be
            // replaced; Open always allows creation here.
            Factory().OpenImpl(path, key, flags);
            ADD_FAILURE() << "no exception";
        }
        catch (const DatabaseException& e)
        {
            EXPECT_EQ(SqliteCode(e), code);
            const boost::filesystem::path* failedPath = boost::get_error_info<Utility::TagErrorPath>(e);
            ASSERT_NE(failedPath, nullptr);
            // Paths compare by their elements, so a path with a "." in it must come back as it was
            // given, not tidied up.
            EXPECT_EQ(*failedPath, path);
        }
    }

    Testing::TemporaryDirectory m_folder;
};

TEST_F(SQLiteConnectionFactoryTest, DatabaseReopensWithTheSameKeyAndPathAndIsEncrypted)
{
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    CreateWithRow(path, Key("caller"), "plain text value");
    // The connection is a temporary; the query keeps it open for the reads below.
    ISqlQueryPtr query = Factory().Open(path, Key("caller"))->CreateQuery("SELECT v FROM t");
    query->Execute();
    ASSERT_TRUE(query->HasRow());
    EXPECT_EQ(query->GetString(0), "plain text value");
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.find("plain text value"), std::string::npos);
    // An unencrypted SQLite file begins with these 15 characters, so a match would mean that the
    // header was written in the clear.
    EXPECT_NE(bytes.compare(0, 15, "SQLite format 3"), 0);
}

// The same file under another caller key, or under another text of its path: the key
// differs, so with creation allowed the file is replaced, and without it the open fails
// and the file stays as it was.
TEST_F(SQLiteConnectionFactoryTest, AnotherKeyOrPathTextDoesNotOpenTheDatabase)
{
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    // Both cases name the same file on disk. Joining "." keeps it in the text of the path, and the
    // text is what enters the key.
    const struct
    {
        const char* name;
        boost::filesystem::path path;
        const char* key;
    } cases[] = {
        {"other caller key", path, "other"},
        {"other path text", m_folder.Path() / "." / "Files.sqc", "caller"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CreateWithRow(path, Key("caller"), "kept");
        const std::string before = ReadFile(path);
        // The open without creation has to come first, as the one after it replaces the file and
        // there would be nothing left to compare.
        ExpectOpenFails(c.path, Key(c.key), SQLiteConnectionFactory::OpenReadWrite, SQLITE_NOTADB);
        EXPECT_EQ(ReadFile(path), before);

        ISqlConnectionPtr replaced = Factory().Open(c.path, Key(c.key));
        EXPECT_EQ(TableCount(replaced), 0);
        // Closes the new database before its file is removed, so that the next case starts with no
        // file at all.
        replaced.reset();
        boost::filesystem::remove(path);
    }
}

TEST_F(SQLiteConnectionFactoryTest, RandomBytesFileIsReplacedOnlyWhenCreationIsAllowed)
{
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    const std::string garbage = RandomBytes(8192, 7);
    WriteFile(path, garbage);
    ExpectOpenFails(path, Key(""), SQLiteConnectionFactory::OpenReadWrite, SQLITE_NOTADB);
    EXPECT_EQ(ReadFile(path), garbage);

    ISqlConnectionPtr connection = Factory().Open(path, Key(""));
    EXPECT_EQ(TableCount(connection), 0);
    connection->CreateCommand("CREATE TABLE t (v)")->Execute(ExpectedRowCount::Any);
    // Closing and reopening makes the count come from the file: the replacement must be a lasting
    // database under the same key, holding the one table just made.
    connection.reset();
    EXPECT_EQ(TableCount(Factory().Open(path, Key(""))), 1);
}

TEST_F(SQLiteConnectionFactoryTest, ReplacingAnUnreadableDatabaseLeavesNoJournalOrWal)
{
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    WriteFile(path, RandomBytes(4096, 1));
    // SQLite pairs a journal or WAL with a database by file name alone, so leftovers of the old
    // database would be taken as belonging to the new one.
    WriteFile(path.string() + "-journal", RandomBytes(4096, 2));
    WriteFile(path.string() + "-wal", RandomBytes(4096, 3));
    ISqlConnectionPtr connection = Factory().Open(path, Key(""));
    // Checked before the first write, which may create side files of its own.
    EXPECT_FALSE(boost::filesystem::exists(path.string() + "-journal"));
    EXPECT_FALSE(boost::filesystem::exists(path.string() + "-wal"));
    connection->CreateCommand("CREATE TABLE t (v)")->Execute(ExpectedRowCount::Any);
    EXPECT_EQ(TableCount(connection), 1);
}

// A probe that fails for a reason other than an unreadable file (here: another
// connection holds the database locked) must never cost the database.
TEST_F(SQLiteConnectionFactoryTest, LockedDatabaseIsNotDeleted)
{
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    CreateWithRow(path, Key(""), "kept");
    ISqlConnectionPtr holder = Factory().Open(path, Key(""));
    // An exclusive transaction takes its lock at once; a plain BEGIN would wait for the first
    // access.
    holder->CreateCommand("BEGIN EXCLUSIVE")->Execute(ExpectedRowCount::Any);
    holder->CreateCommand("INSERT INTO t VALUES ('pending')")->Execute(ExpectedRowCount::ExactlyOne);
    try
    {
        Factory().Open(path, Key(""));
        ADD_FAILURE() << "no exception";
    }
    catch (const DatabaseException& e)
    {
        // The low byte of an extended result code is the primary code, so the mask also catches
        // the extended forms of "not a database".
        EXPECT_NE(SqliteCode(e) & 0xff, SQLITE_NOTADB);
        // SQLite reports LOCKED when the two connections share a cache and BUSY when they do not;
        // either is accepted.
        EXPECT_TRUE(SqliteCode(e) == SQLITE_LOCKED || SqliteCode(e) == SQLITE_BUSY) << SqliteCode(e);
    }
    holder->Commit();
    holder.reset();
    ISqlQueryPtr query = Factory().Open(path, Key(""))->CreateQuery("SELECT COUNT(*) FROM t");
    query->Execute();
    // Two rows: the one from CreateWithRow and the pending one, committed after the failed open. A
    // replaced file would have no table t.
    EXPECT_EQ(query->GetInt32(0), 2);
}

TEST_F(SQLiteConnectionFactoryTest, MissingFolderFailsWithThePath)
{
    // The create flag makes a missing file but not a missing folder, so this fails even with
    // creation allowed.
    ExpectOpenFails(m_folder.Path() / "missing" / "Files.sqc", Key(""),
                    SQLiteConnectionFactory::OpenReadWrite | SQLiteConnectionFactory::OpenCreate, SQLITE_CANTOPEN);
}

// A file that cannot be removed must not make the open loop: it gives up, logs why and
// throws the probe's result.
TEST_F(SQLiteConnectionFactoryTest, UnremovableUnreadableDatabaseFailsInsteadOfLooping)
{
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    WriteFile(path, RandomBytes(4096, 9));
    // An immutable file cannot be removed, even by root.
    const std::string chattr = Testing::OutsideProgram("chattr");
    // Setting the flag needs both the privilege and a file system that supports it; a non-zero
    // exit status skips the test.
    if (Testing::ChildProcess(chattr + " +i '" + path.string() + "' 2>/dev/null").Wait() != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    // Clears the flag in its destructor, so it happens on each way out of the test, a failed
    // assertion included. Otherwise the file could not be deleted with its folder, which is a
    // fixture member and outlives this local.
    struct Mutable
    {
        std::string command;
        ~Mutable() { Testing::ChildProcess(command).Wait(); }
    } restore{chattr + " -i '" + path.string() + "'"};

    Testing::ProcessLogCapture& log = Testing::ProcessLogCapture::Instance();
    ExpectOpenFails(path, Key(""), SQLiteConnectionFactory::OpenReadWrite | SQLiteConnectionFactory::OpenCreate,
                    SQLITE_NOTADB);
    EXPECT_TRUE(boost::filesystem::exists(path));
    std::size_t logged = 0;
    const std::string expected = "I Failed to remove invalid database: \"" + path.string() + "\"\n";
    // rfind from position 0 tests for a prefix, since the reason that follows the first line of
    // the entry is not fixed. Exactly one match shows that removal was tried and reported once,
    // not in a loop.
    for (const std::string& line : log.Lines())
        logged += line.rfind(expected, 0) == 0 ? 1 : 0;
    EXPECT_EQ(logged, 1u);
}

TEST_F(SQLiteConnectionFactoryTest, KeyPartIsMadeOnceAndReadableByItsOwnerAlone)
{
    const boost::filesystem::path file = DatabaseKeyPart::DefaultPath();
    // The variable must be set by now: a null pointer from getenv cannot be made into a string.
    const std::string root = std::getenv("TAVRIN_ROOT");
    EXPECT_EQ(file.string().rfind(root + "/Library/Application Support/com.tavrin/Database/", 0), 0u) << file;
    // It does not matter whether this call makes the file or finds it; the second call must return
    // the same bytes.
    const Utility::SimpleBuffer first = DatabaseKeyPart::LoadOrCreate(file);
    ASSERT_EQ(first.GetSize(), DatabaseKeyPart::Size);
    const Utility::SimpleBuffer second = DatabaseKeyPart::LoadOrCreate(file);
    EXPECT_EQ(std::string(first.GetData(), first.GetData() + first.GetSize()),
              std::string(second.GetData(), second.GetData() + second.GetSize()));
    struct stat status;
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so 0600 means
    // that the owner may read and write and nothing else is set.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // Another file gets a value of its own.
    const Utility::SimpleBuffer other = DatabaseKeyPart::LoadOrCreate(m_folder.Path() / "KeyPart");
    EXPECT_NE(std::string(first.GetData(), first.GetData() + first.GetSize()),
              std::string(other.GetData(), other.GetData() + other.GetSize()));
}

TEST_F(SQLiteConnectionFactoryTest, DamagedKeyPartIsNeitherUsedNorReplaced)
{
    const boost::filesystem::path file = m_folder.Path() / "KeyPart";
    // An existing but empty file, one byte short of 32 and one byte over. The empty one must not
    // be taken for a missing file and filled.
    for (const std::string& contents : {std::string(), std::string(31, 'a'), std::string(33, 'a')})
    {
        SCOPED_TRACE(contents.size());
        WriteFile(file, contents);
        EXPECT_THROW(DatabaseKeyPart::LoadOrCreate(file), DatabaseException);
        // A new value written here would make the databases keyed with the old one unreadable for
        // good, so the file must keep its contents even when damaged.
        EXPECT_EQ(ReadFile(file), contents);
    }
}

TEST_F(SQLiteConnectionFactoryTest, KeyPartNeverReachesTheLog)
{
    Testing::ProcessLogCapture& log = Testing::ProcessLogCapture::Instance();
    const Utility::SimpleBuffer keyPart = DatabaseKeyPart::LoadOrCreate(DatabaseKeyPart::DefaultPath());
    const std::string text(keyPart.GetData(), keyPart.GetData() + keyPart.GetSize());
    const boost::filesystem::path path = m_folder.Path() / "Files.sqc";
    // An unreadable file sends the open through the replacement path as well, so the log of that
    // path is searched too, not just that of a plain open.
    WriteFile(path, RandomBytes(4096, 4));
    Factory().Open(path, Key(""))->CreateCommand("CREATE TABLE t (v)")->Execute(ExpectedRowCount::Any);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(text), std::string::npos) << line;
}

TEST_F(SQLiteConnectionFactoryTest, LinkedEngineIsSqlCipherInSerializedMode)
{
    // Zero would mean that the engine was built without its mutexes.
    EXPECT_NE(::sqlite3_threadsafe(), 0);
    ISqlConnectionPtr connection = Factory().Open(m_folder.Path() / "Files.sqc", Key(""));
    ISqlQueryPtr query = connection->CreateQuery("PRAGMA cipher_version");
    query->Execute();
    ASSERT_TRUE(query->HasRow());
    EXPECT_FALSE(query->GetString(0).empty());
    // The engine gives a connection a mutex only in serialized mode; in the other threading modes
    // this is null.
    EXPECT_NE(::sqlite3_db_mutex(static_cast<sqlite3*>(connection->GetNativeHandle())), nullptr);
}

} // namespace
} // namespace SQLite
} // namespace Database
} // namespace Tavrin
