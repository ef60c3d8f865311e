#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

struct sqlite3_stmt;

namespace Tavrin {
namespace Database {
namespace SQLite {

// Owns one prepared statement and finalizes it when the last owner goes.
class SQLiteStatementHandle : private boost::noncopyable
{
public:
    explicit SQLiteStatementHandle(sqlite3_stmt* statement) : m_statement(statement) {}
    ~SQLiteStatementHandle();

    sqlite3_stmt* Get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
};

typedef boost::shared_ptr<SQLiteStatementHandle> SQLiteStatementHandlePtr;

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
