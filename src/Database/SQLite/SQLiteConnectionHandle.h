#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

struct sqlite3;

namespace Tavrin {
namespace Database {
namespace SQLite {

// Owns one engine connection and closes it when the last owner goes. Every statement
// of the connection holds a share, so the connection outlives its statements.
class SQLiteConnectionHandle : private boost::noncopyable
{
public:
    explicit SQLiteConnectionHandle(sqlite3* connection) : m_connection(connection) {}
    // sqlite3_close; its result is ignored.
    ~SQLiteConnectionHandle();

    sqlite3* Get() const { return m_connection; }

private:
    sqlite3* m_connection;
};

typedef boost::shared_ptr<SQLiteConnectionHandle> SQLiteConnectionHandlePtr;

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
