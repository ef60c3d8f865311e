#pragma once

#include "Database/ISqlCommand.h"
#include "Database/SQLite/SqlStatementSQLite.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

// A statement without result columns. DoExecute steps it once and reads the changed
// rows while holding the connection's own engine mutex, so that a command run on the
// same connection from another thread cannot slip its count in between.
class SqlCommandSQLite : public ISqlCommand, private SqlStatementSQLite
{
public:
    // Throws DatabaseException with code 21 (SQLITE_MISUSE) when the statement yields rows.
    SqlCommandSQLite(const SQLiteConnectionHandlePtr& connection, const SQLiteStatementHandlePtr& statement);

protected:
    int DoExecute() override;
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
