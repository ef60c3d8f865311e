#include "Database/SQLite/SqlCommandSQLite.h"

#include "Database/SQLite/SQLiteApi.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

namespace {

// The connection's mutex in serialized mode (the factory opens every connection so);
// recursive, so the engine's own calls inside take it again.
class ConnectionMutexGuard
{
public:
    explicit ConnectionMutexGuard(sqlite3* connection) : m_mutex(::sqlite3_db_mutex(connection))
    {
        ::sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionMutexGuard() { ::sqlite3_mutex_leave(m_mutex); }
    ConnectionMutexGuard(const ConnectionMutexGuard&) = delete;
    ConnectionMutexGuard& operator=(const ConnectionMutexGuard&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

} // namespace

SqlCommandSQLite::SqlCommandSQLite(const SQLiteConnectionHandlePtr& connection,
                                   const SQLiteStatementHandlePtr& statement)
    : SqlStatementSQLite(connection, statement)
{
    if (::sqlite3_column_count(statement->Get()) != 0)
        ThrowStatementException(SQLITE_MISUSE);
}

int SqlCommandSQLite::DoExecute()
{
    sqlite3_stmt* statement = Statement()->Get();
    int result;
    {
        // sqlite3_changes is the connection's count of its last finished statement:
        // without the guard another thread's command could finish in between.
        ConnectionMutexGuard guard(Connection()->Get());
        result = ::sqlite3_step(statement);
        if (result == SQLITE_DONE)
        {
            const int changed = ::sqlite3_changes(Connection()->Get());
            ::sqlite3_reset(statement);
            return changed;
        }
    }
    ThrowStatementException(result);
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
