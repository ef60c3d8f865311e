#include "Database/SQLite/SqlConnectionSQLite.h"

#include "Database/DatabaseException.h"
#include "Database/SQLite/ErrorCategorySQLite.h"
#include "Database/SQLite/SQLiteApi.h"
#include "Database/SQLite/SqlCommandSQLite.h"
#include "Database/SQLite/SqlQuerySQLite.h"
#include "Utility/Text/StringConversion.h"

#include <boost/make_shared.hpp>

#include <limits>

namespace Tavrin {
namespace Database {
namespace SQLite {

namespace {

// The transaction commands run without the Debug line of Execute.
class TransactionCommand : public SqlCommandSQLite
{
public:
    using SqlCommandSQLite::SqlCommandSQLite;

    void Run()
    {
        CheckRowCount(*this, ExpectedRowCount::Any, DoExecute());
    }
};

void RunTransactionCommand(const ISqlCommandPtr& command)
{
    static_cast<TransactionCommand&>(*command).Run();
}

} // namespace

SqlConnectionSQLite::SqlConnectionSQLite(const SQLiteConnectionHandlePtr& connection) : m_connection(connection)
{
    ::sqlite3_extended_result_codes(m_connection->Get(), 1);
    m_beginTransaction = boost::make_shared<TransactionCommand>(m_connection, CreateStatement("BEGIN TRANSACTION"));
    m_commit = boost::make_shared<TransactionCommand>(m_connection, CreateStatement("COMMIT"));
    m_rollback = boost::make_shared<TransactionCommand>(m_connection, CreateStatement("ROLLBACK"));
}

SQLiteStatementHandlePtr SqlConnectionSQLite::CreateStatement(const Utility::Utf8String& sql)
{
    sqlite3_stmt* statement = nullptr;
    // The length counts the terminating zero, which tells the engine the text ends there.
    const int result =
        sql.size() < static_cast<std::size_t>(std::numeric_limits<int>::max())
            ? ::sqlite3_prepare_v2(m_connection->Get(), sql.c_str(), static_cast<int>(sql.size() + 1), &statement,
                                   nullptr)
            : SQLITE_TOOBIG;
    // A failed prepare leaves no statement; one that succeeded is owned at once.
    SQLiteStatementHandlePtr handle = boost::make_shared<SQLiteStatementHandle>(statement);
    if (result != SQLITE_OK)
    {
        DatabaseException exception(TAVRIN_SOURCE_LOCATION);
        exception << Core::TagErrorCode(ErrorCategorySQLite::MakeErrorCode(result));
        if (!sql.empty())
            exception << TagErrorSqlStatement(sql);
        throw exception;
    }
    return handle;
}

ISqlCommandPtr SqlConnectionSQLite::DoCreateCommand(const std::string& sql)
{
    return boost::make_shared<SqlCommandSQLite>(m_connection, CreateStatement(sql));
}

ISqlCommandPtr SqlConnectionSQLite::DoCreateCommand(const std::wstring& sql)
{
    return DoCreateCommand(Utility::WideToMultiByte(sql));
}

ISqlQueryPtr SqlConnectionSQLite::DoCreateQuery(const std::string& sql)
{
    return boost::make_shared<SqlQuerySQLite>(m_connection, CreateStatement(sql));
}

ISqlQueryPtr SqlConnectionSQLite::DoCreateQuery(const std::wstring& sql)
{
    return DoCreateQuery(Utility::WideToMultiByte(sql));
}

void SqlConnectionSQLite::DoBeginTransaction()
{
    RunTransactionCommand(m_beginTransaction);
}

void SqlConnectionSQLite::DoCommit()
{
    RunTransactionCommand(m_commit);
}

void SqlConnectionSQLite::DoRollback()
{
    RunTransactionCommand(m_rollback);
}

void* SqlConnectionSQLite::DoGetNativeHandle() const
{
    return m_connection->Get();
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
