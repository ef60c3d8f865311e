#include "Database/SQLite/SqlQuerySQLite.h"

#include "Database/SQLite/SQLiteApi.h"
#include "Utility/Text/StringConversion.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace Tavrin {
namespace Database {
namespace SQLite {

SqlQuerySQLite::SqlQuerySQLite(const SQLiteConnectionHandlePtr& connection, const SQLiteStatementHandlePtr& statement)
    : SqlStatementSQLite(connection, statement), m_hasRow(false)
{
    if (::sqlite3_column_count(statement->Get()) == 0)
        ThrowStatementException(SQLITE_MISUSE);
}

void SqlQuerySQLite::Step()
{
    sqlite3_stmt* statement = Statement()->Get();
    const int result = ::sqlite3_step(statement);
    if (result == SQLITE_DONE)
    {
        m_hasRow = false;
        ::sqlite3_reset(statement);
    }
    else if (result == SQLITE_ROW)
        m_hasRow = true;
    else
        ThrowStatementException(result);
}

void SqlQuerySQLite::DoExecute()
{
    Step();
}

bool SqlQuerySQLite::DoHasRow()
{
    return m_hasRow;
}

void SqlQuerySQLite::DoNext()
{
    Step();
}

int SqlQuerySQLite::DoGetColumnCount()
{
    return ::sqlite3_data_count(Statement()->Get());
}

double SqlQuerySQLite::DoGetDouble(int column)
{
    return ::sqlite3_column_double(Statement()->Get(), column);
}

std::int32_t SqlQuerySQLite::DoGetInt32(int column)
{
    return ::sqlite3_column_int(Statement()->Get(), column);
}

std::int64_t SqlQuerySQLite::DoGetInt64(int column)
{
    return ::sqlite3_column_int64(Statement()->Get(), column);
}

Utility::Utf8String SqlQuerySQLite::DoGetUtf8String(int column)
{
    return DoGetString(column);
}

std::string SqlQuerySQLite::DoGetString(int column)
{
    // The text first, then its length: the text call may convert the value, and the
    // length counts the converted form.
    const unsigned char* text = ::sqlite3_column_text(Statement()->Get(), column);
    const int size = ::sqlite3_column_bytes(Statement()->Get(), column);
    if (text == nullptr || size <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::wstring SqlQuerySQLite::DoGetWideString(int column)
{
    return Utility::MultiByteToWide(DoGetString(column));
}

Utility::SimpleBuffer SqlQuerySQLite::DoGetBlob(int column)
{
    const void* data = ::sqlite3_column_blob(Statement()->Get(), column);
    const int size = ::sqlite3_column_bytes(Statement()->Get(), column);
    if (data == nullptr || size <= 0)
        return Utility::SimpleBuffer();
    return Utility::SimpleBuffer(data, static_cast<std::size_t>(size));
}

boost::posix_time::ptime SqlQuerySQLite::DoGetDateTime(int column)
{
    return boost::posix_time::from_iso_string(DoGetString(column));
}

bool SqlQuerySQLite::DoGetBool(int column)
{
    return ::sqlite3_column_int(Statement()->Get(), column) != 0;
}

boost::optional<double> SqlQuerySQLite::DoGetOptionalDouble(int column)
{
    return DoGetDouble(column);
}

boost::optional<std::int32_t> SqlQuerySQLite::DoGetOptionalInt32(int column)
{
    return DoGetInt32(column);
}

boost::optional<std::int64_t> SqlQuerySQLite::DoGetOptionalInt64(int column)
{
    return DoGetInt64(column);
}

boost::optional<Utility::Utf8String> SqlQuerySQLite::DoGetOptionalUtf8String(int column)
{
    return DoGetUtf8String(column);
}

boost::optional<std::string> SqlQuerySQLite::DoGetOptionalString(int column)
{
    return DoGetString(column);
}

boost::optional<std::wstring> SqlQuerySQLite::DoGetOptionalWideString(int column)
{
    return DoGetWideString(column);
}

boost::optional<Utility::SimpleBuffer> SqlQuerySQLite::DoGetOptionalBlob(int column)
{
    return DoGetBlob(column);
}

boost::optional<boost::posix_time::ptime> SqlQuerySQLite::DoGetOptionalDateTime(int column)
{
    return DoGetDateTime(column);
}

boost::optional<bool> SqlQuerySQLite::DoGetOptionalBool(int column)
{
    return DoGetBool(column);
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
