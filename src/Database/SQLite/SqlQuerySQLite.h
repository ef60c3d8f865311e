#pragma once

#include "Database/ISqlQuery.h"
#include "Database/SQLite/SqlStatementSQLite.h"

namespace Tavrin {
namespace Database {
namespace SQLite {

// A statement with result columns. After the last row the statement is reset, ready
// to run again with its bindings kept. The getters read the current row as the
// engine gives it, also when there is none (0, empty).
class SqlQuerySQLite : public ISqlQuery, private SqlStatementSQLite
{
public:
    // Throws DatabaseException with code 21 (SQLITE_MISUSE) when the statement yields no rows.
    SqlQuerySQLite(const SQLiteConnectionHandlePtr& connection, const SQLiteStatementHandlePtr& statement);

protected:
    void DoExecute() override;
    bool DoHasRow() override;
    void DoNext() override;
    int DoGetColumnCount() override;

    double DoGetDouble(int column) override;
    std::int32_t DoGetInt32(int column) override;
    std::int64_t DoGetInt64(int column) override;
    Utility::Utf8String DoGetUtf8String(int column) override;
    std::string DoGetString(int column) override;
    std::wstring DoGetWideString(int column) override;
    Utility::SimpleBuffer DoGetBlob(int column) override;
    boost::posix_time::ptime DoGetDateTime(int column) override;
    bool DoGetBool(int column) override;

    boost::optional<double> DoGetOptionalDouble(int column) override;
    boost::optional<std::int32_t> DoGetOptionalInt32(int column) override;
    boost::optional<std::int64_t> DoGetOptionalInt64(int column) override;
    boost::optional<Utility::Utf8String> DoGetOptionalUtf8String(int column) override;
    boost::optional<std::string> DoGetOptionalString(int column) override;
    boost::optional<std::wstring> DoGetOptionalWideString(int column) override;
    boost::optional<Utility::SimpleBuffer> DoGetOptionalBlob(int column) override;
    boost::optional<boost::posix_time::ptime> DoGetOptionalDateTime(int column) override;
    boost::optional<bool> DoGetOptionalBool(int column) override;

private:
    void Step();

    bool m_hasRow;
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
