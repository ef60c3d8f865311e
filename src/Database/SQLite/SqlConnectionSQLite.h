#pragma once

#include "Database/ISqlConnection.h"
#include "Database/SQLite/SQLiteConnectionHandle.h"
#include "Database/SQLite/SQLiteStatementHandle.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

// A connection over one engine handle, made by SQLiteConnectionFactory. It turns on
// extended result codes and prepares its three transaction commands at once; they,
// like every statement it makes, keep the engine connection open while they live.
class SqlConnectionSQLite : public ISqlConnection
{
public:
    explicit SqlConnectionSQLite(const SQLiteConnectionHandlePtr& connection);

    // Prepares the UTF-8 SQL text; a non-zero result throws DatabaseException with the
    // code and the SQL text.
    SQLiteStatementHandlePtr CreateStatement(const Utility::Utf8String& sql);

protected:
    ISqlCommandPtr DoCreateCommand(const std::string& sql) override;
    ISqlCommandPtr DoCreateCommand(const std::wstring& sql) override;
    ISqlQueryPtr DoCreateQuery(const std::string& sql) override;
    ISqlQueryPtr DoCreateQuery(const std::wstring& sql) override;
    void DoBeginTransaction() override;
    void DoCommit() override;
    void DoRollback() override;
    void* DoGetNativeHandle() const override;

private:
    SQLiteConnectionHandlePtr m_connection;
    ISqlCommandPtr m_beginTransaction;
    ISqlCommandPtr m_commit;
    ISqlCommandPtr m_rollback;
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
