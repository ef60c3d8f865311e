#include "Database/SQLite/SQLiteStatementHandle.h"

#include "Database/SQLite/SQLiteApi.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

SQLiteStatementHandle::~SQLiteStatementHandle()
{
    ::sqlite3_finalize(m_statement);
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
