/*
 * Runs commands and queries on a real encrypted database and fixes what callers may rely on:
 * row-count checks, parameter numbering, value conversions, error details, transactions, lifetime
 * and threading. A command or query is created from a connection, which prepares its SQL, then
 * bound, then executed; a query stands on its first row after Execute and moves on with Next.
 * Failures arrive as DatabaseException carrying the SQL text, the engine's code or both. Each test
 * starts with an empty table t on a fresh connection.
 */
#include "Database/SQLite/SqlConnectionSQLite.h"

#include "Database/DatabaseException.h"
#include "Database/SQLite/SQLiteConnectionFactory.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/ProcessLogCapture.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional/optional_io.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Database {
namespace SQLite {
namespace {

using Testing::SqliteCode;
using Testing::SqlText;

class SqlStatementSQLiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Testing::DatabaseTestRoot();
        // The caller's key is empty here; the tests are about statements, not about which key
        // opens the file.
        m_connection = SQLiteConnectionFactory::Instance()->Open(m_folder.Path() / "Test.sqc", Utility::SimpleBuffer());
        // Durability is not under test here: no waiting for the disk on every change.
        m_connection->CreateCommand("PRAGMA synchronous = OFF")->Execute(ExpectedRowCount::Any);
        // k is the row id, so a second insert with the same key is refused. v has no declared
        // type, so values keep the type they were bound with.
        m_connection->CreateCommand("CREATE TABLE t (k INTEGER PRIMARY KEY, v)")->Execute(ExpectedRowCount::Any);
    }

    // Throws when the key is already there, which the constraint test relies on.
    void Insert(int key, int value)
    {
        ISqlCommandPtr insert = m_connection->CreateCommand("INSERT INTO t (k, v) VALUES (?, ?)");
        insert->BindParameter(0, key);
        insert->BindParameter(1, value);
        insert->Execute(ExpectedRowCount::ExactlyOne);
    }

    int Count()
    {
        ISqlQueryPtr query = m_connection->CreateQuery("SELECT COUNT(*) FROM t");
        query->Execute();
        // COUNT(*) gives one row even on an empty table, so the value can be read without asking
        // HasRow.
        return query->GetInt32(0);
    }

    Testing::TemporaryDirectory m_folder;
    // Declared after the folder and so destroyed before it: the database is closed by the time its
    // folder goes.
    ISqlConnectionPtr m_connection;
};

// One statement, the limit it is run under and the expected outcome. When accepted is true,
// Execute must return changed; when it is false, it must throw with the text in counts.
struct RowCountCase
{
    const char* name;
    const char* sql; // run on rows k = 1, 2, 3
    ExpectedRowCount expected;
    int changed;
    bool accepted;
    const char* counts; // the counts the failure carries
};

TEST_F(SqlStatementSQLiteTest, ExecuteChecksTheChangedRowsAfterTheStatementRan)
{
    // Take "delete of two, at most one": rows 1 and 2 go, 2 is over the maximum of 1, so Execute
    // throws, yet the table is left with 3 - 2 = 1 row. For a failed INSERT or UPDATE the count
    // stays 3, since neither removes rows.
    const RowCountCase cases[] = {
        {"ignored insert, exactly one", "INSERT OR IGNORE INTO t (k, v) VALUES (1, 0)", ExpectedRowCount::ExactlyOne, 0,
         false, "Actual row count: 0\n\nMaximum row count: 1\n\nMinimum row count: 1\n"},
        {"delete of none, at most one", "DELETE FROM t WHERE k = 9", ExpectedRowCount::AtMostOne, 0, true, ""},
        {"delete of two, at most one", "DELETE FROM t WHERE k < 3", ExpectedRowCount::AtMostOne, 2, false,
         "Actual row count: 2\n\nMaximum row count: 1\n\nMinimum row count: 0\n"},
        {"none, at least one", "UPDATE t SET v = 1 WHERE k = 9", ExpectedRowCount::AtLeastOne, 0, false,
         "Actual row count: 0\n\nMinimum row count: 1\n"},
        {"none, any", "DELETE FROM t WHERE k = 9", ExpectedRowCount::Any, 0, true, ""},
        {"three, any", "UPDATE t SET v = 1", ExpectedRowCount::Any, 3, true, ""},
        {"three, at least one", "UPDATE t SET v = 1", ExpectedRowCount::AtLeastOne, 3, true, ""},
        {"one, exactly one", "DELETE FROM t WHERE k = 2", ExpectedRowCount::ExactlyOne, 1, true, ""},
    };
    for (const RowCountCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Refills the table for each case, because even a rejected statement has changed it. Any
        // is needed as the number of rows left over varies, from none in the first case to three.
        m_connection->CreateCommand("DELETE FROM t")->Execute(ExpectedRowCount::Any);
        for (int k = 1; k <= 3; ++k)
            Insert(k, 0);
        ISqlCommandPtr command = m_connection->CreateCommand(c.sql);
        if (c.accepted)
        {
            EXPECT_EQ(command->Execute(c.expected), c.changed);
            continue;
        }
        try
        {
            command->Execute(c.expected);
            ADD_FAILURE() << "no exception";
        }
        catch (const DatabaseException& e)
        {
            const std::string* message = boost::get_error_info<Utility::TagErrorMessage>(e);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(*message, "SQL statement executed successfully but returned unexpected row count");
            EXPECT_EQ(SqlText(e), c.sql);
            // The search is for one unbroken text, so the counts must appear together and in this
            // order.
            EXPECT_NE(std::string(e.what()).find(c.counts), std::string::npos) << e.what();
            // AtLeastOne has no upper limit, and the message must leave the maximum out instead of
            // printing some placeholder value.
            if (std::string(c.counts).find("Maximum") == std::string::npos)
            {
                EXPECT_EQ(std::string(e.what()).find("Maximum"), std::string::npos);
            }
        }
        // The check comes after the statement: its changes stay.
        EXPECT_EQ(Count(), 3 - (std::string(c.sql).rfind("DELETE", 0) == 0 ? c.changed : 0));
    }
}

TEST_F(SqlStatementSQLiteTest, ExecuteWritesTheStatementAtDebug)
{
    Testing::ProcessLogCapture& log = Testing::ProcessLogCapture::Instance();
    // No row matches, and the statement must be logged all the same. The keys 42 and 43 are used
    // in no other statement here, so a count of one belongs to this test.
    m_connection->CreateCommand("DELETE FROM t WHERE k = 42")->Execute(ExpectedRowCount::Any);
    m_connection->CreateQuery("SELECT v FROM t WHERE k = 43")->Execute();
    m_connection->BeginTransaction();
    m_connection->Commit();
    EXPECT_EQ(log.Count("D [SqlCommand] DELETE FROM t WHERE k = 42"), 1u);
    EXPECT_EQ(log.Count("D [SqlCommand] SELECT v FROM t WHERE k = 43"), 1u);
    // The transaction commands run without it.
    EXPECT_EQ(log.Count("D [SqlCommand] BEGIN TRANSACTION"), 0u);
    EXPECT_EQ(log.Count("D [SqlCommand] COMMIT"), 0u);
}

TEST_F(SqlStatementSQLiteTest, StatementOfTheWrongKindIsRefused)
{
    // 21 is SQLITE_MISUSE and 1 is SQLITE_ERROR. Valid SQL of the wrong kind gives the first; a
    // syntax error gives the engine's own code, whichever kind was asked for.
    const struct
    {
        const char* sql;
        bool asCommand;
        int code;
    } cases[] = {
        {"SELECT k FROM t", true, 21},
        {"DELETE FROM t", false, 21},
        {"SELEC k FROM t", true, 1},
        {"SELEC k FROM t", false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sql);
        try
        {
            // Nothing is executed: the refusal must come from creation itself, before a SELECT can
            // pass for a command or a DELETE run as a query.
            if (c.asCommand)
                m_connection->CreateCommand(c.sql);
            else
                m_connection->CreateQuery(c.sql);
            ADD_FAILURE() << "no exception";
        }
        catch (const DatabaseException& e)
        {
            EXPECT_EQ(SqliteCode(e), c.code);
            EXPECT_EQ(SqlText(e), c.sql);
        }
    }
}

TEST_F(SqlStatementSQLiteTest, ParametersAreNumberedFromZero)
{
    ISqlCommandPtr insert = m_connection->CreateCommand("INSERT INTO t (k, v) VALUES (?, ?)");
    EXPECT_EQ(insert->GetParameterCount(), 2);
    insert->BindParameter(0, 7);
    // A string literal has to arrive as text. With overloads for bool and std::string alone, C++
    // would pick bool for a character pointer.
    insert->BindParameter(1, "seven");
    insert->Execute(ExpectedRowCount::ExactlyOne);
    try
    {
        // One past the end: with two parameters the valid indexes are 0 and 1. SQLite itself
        // counts from 1, so index 2 asks it for a third parameter and gives SQLITE_RANGE, 25.
        insert->BindParameter(2, 1);
        ADD_FAILURE() << "no exception";
    }
    catch (const DatabaseException& e)
    {
        EXPECT_EQ(SqliteCode(e), 25);
        EXPECT_EQ(SqlText(e), "INSERT INTO t (k, v) VALUES (?, ?)");
    }
    ISqlQueryPtr query = m_connection->CreateQuery("SELECT v FROM t WHERE k = ?");
    query->BindParameter(0, 7);
    query->Execute();
    ASSERT_TRUE(query->HasRow());
    EXPECT_EQ(query->GetString(0), "seven");
}

TEST_F(SqlStatementSQLiteTest, EveryTypeComesBackAsBound)
{
    // The value column has no declared type, so SQLite converts nothing on storing and typeof
    // shows what each bind really sent.
    m_connection->CreateCommand("CREATE TABLE v (i, value)")->Execute(ExpectedRowCount::Any);
    // The explicit length keeps the zero byte and what follows it; text must not be cut at the
    // first zero.
    const std::string withZero("a\0b", 3);
    const unsigned char bytes[] = {0, 1, 0xFF, 0};
    const boost::posix_time::ptime when(boost::gregorian::date(2015, 7, 1), boost::posix_time::time_duration(13, 5, 9));
    const boost::posix_time::ptime later = when + boost::posix_time::milliseconds(250);

    ISqlCommandPtr insert = m_connection->CreateCommand("INSERT INTO v VALUES (?, ?)");
    int row = 0;
    // Numbers the rows in the order of insertion, so that ORDER BY i returns them in the same
    // order as the binds below. It returns the command so that the value can be bound in the same
    // expression.
    auto next = [&] {
        insert->BindParameter(0, row++);
        return insert;
    };
    next()->BindParameter(1, 2.5);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameter(1, std::int32_t(-7));
    insert->Execute(ExpectedRowCount::ExactlyOne);
    // Two to the power of 40 does not fit in 32 bits, so a narrowing anywhere on the way would
    // show.
    next()->BindParameter(1, std::int64_t(1) << 40);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameter(1, withZero);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    // The last character lies beyond U+FFFF and takes four bytes in UTF-8, which the narrow read
    // of the same row checks.
    next()->BindParameter(1, std::wstring(L"\u00e9t\u00e9 \U0001F600"));
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameter(1, Utility::SimpleBuffer(bytes, sizeof bytes));
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameter(1, when);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameter(1, later);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameter(1, true);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameterNull(1);
    insert->Execute(ExpectedRowCount::ExactlyOne);
    next()->BindParameterUtf8String(1, "utf-8");
    insert->Execute(ExpectedRowCount::ExactlyOne);

    ISqlQueryPtr query = m_connection->CreateQuery("SELECT value, typeof(value) FROM v ORDER BY i");
    query->Execute();
    EXPECT_EQ(query->GetColumnCount(), 2);
    EXPECT_EQ(query->GetDouble(0), 2.5);
    query->Next();
    EXPECT_EQ(query->GetInt32(0), -7);
    query->Next();
    EXPECT_EQ(query->GetInt64(0), std::int64_t(1) << 40);
    query->Next();
    EXPECT_EQ(query->GetString(0), withZero);
    query->Next();
    EXPECT_EQ(query->GetWideString(0), L"\u00e9t\u00e9 \U0001F600");
    EXPECT_EQ(query->GetString(0), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    query->Next();
    const Utility::SimpleBuffer blob = query->GetBlob(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()),
              std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    query->Next();
    // Date and time are stored as compact text without separators. The fraction is left out when
    // it is zero; 250 milliseconds are written as six digits, ".250000".
    EXPECT_EQ(query->GetString(0), "20150701T130509");
    EXPECT_EQ(query->GetDateTime(0), when);
    query->Next();
    EXPECT_EQ(query->GetString(0), "20150701T130509.250000");
    EXPECT_EQ(query->GetDateTime(0), later);
    query->Next();
    // SQLite has no boolean type, so true is stored as an integer.
    EXPECT_EQ(query->GetString(1), "integer");
    EXPECT_TRUE(query->GetBool(0));
    query->Next();
    EXPECT_EQ(query->GetString(1), "null");
    // NULL reads as the typed getters' empty values, also through the optional ones.
    EXPECT_EQ(query->GetInt32(0), 0);
    EXPECT_EQ(query->GetString(0), "");
    EXPECT_EQ(query->GetBlob(0).GetSize(), 0u);
    // The optional holds 0 and is not empty, so a caller cannot tell NULL from a stored 0 this
    // way.
    EXPECT_EQ(query->GetOptionalInt64(0), boost::optional<std::int64_t>(0));
    EXPECT_EQ(query->GetOptionalString(0), boost::optional<std::string>(""));
    EXPECT_EQ(query->GetOptionalBool(0), boost::optional<bool>(false));
    query->Next();
    EXPECT_EQ(query->GetUtf8String(0), "utf-8");
    query->Next();
    EXPECT_FALSE(query->HasRow());
    // The column count follows the current row: it was 2 on the first row and is 0 once the rows
    // have run out.
    EXPECT_EQ(query->GetColumnCount(), 0);
}

TEST_F(SqlStatementSQLiteTest, DateTimeTextWithSeparatorsDoesNotRead)
{
    ISqlQueryPtr query = m_connection->CreateQuery("SELECT '2015-07-01T13:05:09'");
    query->Execute();
    // The getter reads only the compact form that binding writes. The kind of exception is left
    // open.
    EXPECT_ANY_THROW(query->GetDateTime(0));
}

TEST_F(SqlStatementSQLiteTest, QueryWithoutRowsGivesEmptyValuesAndRunsAgain)
{
    ISqlQueryPtr query = m_connection->CreateQuery("SELECT k, v FROM t WHERE k >= ? ORDER BY k");
    query->BindParameter(0, 1);
    query->Execute();
    EXPECT_FALSE(query->HasRow());
    // Reading with no current row does not throw; it gives the same empty values as NULL.
    EXPECT_EQ(query->GetInt32(0), 0);
    EXPECT_EQ(query->GetString(1), "");
    Insert(1, 10);
    Insert(2, 20);
    // Reset after its last row, bindings kept.
    for (int run = 0; run < 2; ++run)
    {
        // The parameter was bound once, before the first Execute on the empty table. Both runs
        // here still use that 1 and see the rows inserted since.
        query->Execute();
        std::vector<int> values;
        for (; query->HasRow(); query->Next())
            values.push_back(query->GetInt32(1));
        EXPECT_EQ(values, (std::vector<int>{10, 20}));
    }
}

TEST_F(SqlStatementSQLiteTest, PrimaryKeyViolationCarriesTheExtendedConstraintCode)
{
    Insert(1, 1);
    try
    {
        Insert(1, 2);
        ADD_FAILURE() << "no exception";
    }
    catch (const DatabaseException& e)
    {
        const int code = SqliteCode(e);
        EXPECT_EQ(code & 0xff, 19);
        // The extended code keeps 19, SQLITE_CONSTRAINT, in its low byte and adds the kind above
        // it: a primary key violation is 19 + 6 * 256 = 1555. Callers that compare with the
        // primary code have to mask first.
        EXPECT_NE(code, 19); // extended codes are on
        // The message is that of the constraint class as a whole, although the code itself is the
        // extended one.
        EXPECT_EQ(boost::get_error_info<Core::TagErrorCode>(e)->message(), "constraint failed");
    }
}

TEST_F(SqlStatementSQLiteTest, RollbackUndoesAndCommitKeeps)
{
    m_connection->BeginTransaction();
    Insert(1, 1);
    m_connection->Rollback();
    EXPECT_EQ(Count(), 0);
    m_connection->BeginTransaction();
    Insert(2, 2);
    m_connection->Commit();
    EXPECT_EQ(Count(), 1);
    // A commit without a transaction is the engine's error, not a silent success.
    try
    {
        // The transaction ended with the commit above, so the engine has nothing to commit and
        // answers with its general error, 1.
        m_connection->Commit();
        ADD_FAILURE() << "no exception";
    }
    catch (const DatabaseException& e)
    {
        EXPECT_EQ(SqliteCode(e), 1);
        EXPECT_EQ(SqlText(e), "COMMIT");
    }
}

TEST_F(SqlStatementSQLiteTest, StatementsKeepTheirConnectionOpen)
{
    Insert(1, 5);
    ISqlQueryPtr query = m_connection->CreateQuery("SELECT v FROM t");
    // Drops the fixture's own reference before the query has run. The query must hold the
    // connection itself, or Execute would work on a closed database.
    m_connection.reset();
    query->Execute();
    ASSERT_TRUE(query->HasRow());
    EXPECT_EQ(query->GetInt32(0), 5);
}

// Two threads run commands of very different counts on one connection; each must see
// its own count. Without the count read under the connection's lock, the other
// thread's statement could finish between a step and its count.
TEST_F(SqlStatementSQLiteTest, ChangedRowCountIsNotTakenFromAnotherThreadsCommand)
{
    // Key 1 belongs to one thread and keys 2 to 51, fifty rows, to the other. The rows are
    // disjoint and none is deleted, so the right counts stay 1 and 50 throughout.
    for (int k = 1; k <= 51; ++k)
        Insert(k, 0);
    // Mismatches are only counted in the threads, atomically since both may add to it, and judged
    // after the joins.
    std::atomic<int> wrong{0};
    auto run = [&](const char* sql, int expected) {
        // Each thread has its own command; what they share is the connection, and SQLite keeps the
        // changed-row count per connection.
        ISqlCommandPtr command = m_connection->CreateCommand(sql);
        // Many rounds give the two threads many chances to interleave; a single pass could succeed
        // by luck.
        for (int i = 0; i < 1500; ++i)
        {
            if (command->Execute(ExpectedRowCount::Any) != expected)
                ++wrong;
        }
    };
    std::thread one([&] { run("UPDATE t SET v = v + 1 WHERE k = 1", 1); });
    std::thread fifty([&] { run("UPDATE t SET v = v + 1 WHERE k > 1", 50); });
    // Both joins must come before the check and before the locals captured by reference go out of
    // scope.
    one.join();
    fifty.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace SQLite
} // namespace Database
} // namespace Tavrin
