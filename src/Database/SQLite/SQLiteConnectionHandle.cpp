#include "Database/SQLite/SQLiteConnectionHandle.h"

#include "Database/SQLite/SQLiteApi.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

SQLiteConnectionHandle::~SQLiteConnectionHandle()
{
    ::sqlite3_close(m_connection);
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
