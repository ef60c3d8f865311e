#pragma once

#include "Database/ISqlStatement.h"
#include "Database/SQLite/SQLiteConnectionHandle.h"
#include "Database/SQLite/SQLiteStatementHandle.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

// The statement operations shared by SQLite commands and queries: parameter i is
// bound as the engine's parameter i + 1, text and blobs are copied by the engine.
// A non-zero engine result throws DatabaseException with the code in the "sqlite"
// category and the SQL text.
class SqlStatementSQLite : public virtual ISqlStatement
{
public:
    SqlStatementSQLite(const SQLiteConnectionHandlePtr& connection, const SQLiteStatementHandlePtr& statement);

    std::string GetSql() const override;
    int GetParameterCount() const override;
    void ClearBindings() override;
    void Reserved() override;
    void* GetNativeHandle() const override;

protected:
    void DoBindParameterDouble(int index, double value) override;
    void DoBindParameterInt32(int index, std::int32_t value) override;
    void DoBindParameterInt64(int index, std::int64_t value) override;
    void DoBindParameterUtf8String(int index, const Utility::Utf8String& value) override;
    void DoBindParameterString(int index, const std::string& value) override;
    void DoBindParameterWideString(int index, const std::wstring& value) override;
    void DoBindParameterBlob(int index, const Utility::SimpleBuffer& value) override;
    void DoBindParameterDateTime(int index, const boost::posix_time::ptime& value) override;
    void DoBindParameterBool(int index, bool value) override;
    void DoBindParameterNull(int index) override;

    // Throws DatabaseException with the result and, when there is one, the SQL text.
    [[noreturn]] void ThrowStatementException(int result) const;
    // Throws for any result but 0.
    void Check(int result) const;

    const SQLiteConnectionHandlePtr& Connection() const { return m_connection; }
    const SQLiteStatementHandlePtr& Statement() const { return m_statement; }

private:
    SQLiteConnectionHandlePtr m_connection;
    SQLiteStatementHandlePtr m_statement;
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
