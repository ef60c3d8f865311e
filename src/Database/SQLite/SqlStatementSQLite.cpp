/*
 * Binds values to a prepared SQLite statement and turns engine failures into exceptions. Each
 * typed bind either hands its value to the engine or first converts it to a std::string and goes
 * through the string bind, which holds the length check for text. Engine results end in Check,
 * which throws through ThrowStatementException. The engine refuses a bind on a statement that has
 * been stepped and not yet reset, so parameters are set before a run or after a reset.
 */
#include "Database/SQLite/SqlStatementSQLite.h"

#include "Database/DatabaseException.h"
#include "Database/SQLite/ErrorCategorySQLite.h"
#include "Database/SQLite/SQLiteApi.h"
#include "Utility/Text/StringConversion.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <limits>

namespace Tavrin {
namespace Database {
namespace SQLite {

namespace {

// The engine takes lengths as int, and reads a negative one as "up to the first
// zero byte": a longer value is refused rather than cut.
int EngineLength(std::size_t size)
{
    // Compared as size_t before the cast, so the cast cannot wrap: 2147483647 passes unchanged,
    // 2147483648 gives -1, which the callers report as SQLITE_TOOBIG.
    return size <= static_cast<std::size_t>(std::numeric_limits<int>::max()) ? static_cast<int>(size) : -1;
}

} // namespace

SqlStatementSQLite::SqlStatementSQLite(const SQLiteConnectionHandlePtr& connection,
                                       const SQLiteStatementHandlePtr& statement)
    : m_connection(connection), m_statement(statement)
{
}

std::string SqlStatementSQLite::GetSql() const
{
    // The engine owns this text and frees it with the statement, hence the copy.
    const char* sql = ::sqlite3_sql(m_statement->Get());
    return sql != nullptr ? std::string(sql) : std::string();
}

int SqlStatementSQLite::GetParameterCount() const
{
    // The engine reports the largest parameter index, not the number of distinct ones: a statement
    // whose only parameter is ?5 gives 5.
    return ::sqlite3_bind_parameter_count(m_statement->Get());
}

// Sets the parameters back to NULL. A reset of the statement does not do this.
void SqlStatementSQLite::ClearBindings()
{
    ::sqlite3_clear_bindings(m_statement->Get());
}

void SqlStatementSQLite::Reserved() {}

void* SqlStatementSQLite::GetNativeHandle() const
{
    return m_statement->Get();
}

void SqlStatementSQLite::DoBindParameterDouble(int index, double value)
{
    // The engine turns a NaN into NULL.
    Check(::sqlite3_bind_double(m_statement->Get(), index + 1, value));
}

void SqlStatementSQLite::DoBindParameterInt32(int index, std::int32_t value)
{
    Check(::sqlite3_bind_int(m_statement->Get(), index + 1, value));
}

void SqlStatementSQLite::DoBindParameterInt64(int index, std::int64_t value)
{
    Check(::sqlite3_bind_int64(m_statement->Get(), index + 1, value));
}

void SqlStatementSQLite::DoBindParameterUtf8String(int index, const Utility::Utf8String& value)
{
    DoBindParameterString(index, value);
}

void SqlStatementSQLite::DoBindParameterString(int index, const std::string& value)
{
    const int length = EngineLength(value.size());
    if (length < 0)
        ThrowStatementException(SQLITE_TOOBIG);
    // SQLITE_TRANSIENT makes the engine copy the bytes before it returns. The wide string and
    // date-time binds pass temporaries that are gone right afterwards, so they depend on it.
    Check(::sqlite3_bind_text(m_statement->Get(), index + 1, value.data(), length, SQLITE_TRANSIENT));
}

void SqlStatementSQLite::DoBindParameterWideString(int index, const std::wstring& value)
{
    DoBindParameterString(index, Utility::WideToMultiByte(value));
}

void SqlStatementSQLite::DoBindParameterBlob(int index, const Utility::SimpleBuffer& value)
{
    const int length = EngineLength(value.GetSize());
    if (length < 0)
        ThrowStatementException(SQLITE_TOOBIG);
    // For a null data pointer the engine ignores the length and binds NULL, not an empty blob.
    Check(::sqlite3_bind_blob(m_statement->Get(), index + 1, value.GetData(), length, SQLITE_TRANSIENT));
}

void SqlStatementSQLite::DoBindParameterDateTime(int index, const boost::posix_time::ptime& value)
{
    // Text of the form YYYYMMDDTHHMMSS, with a fraction added only when it is not zero, and no
    // time zone.
    DoBindParameterString(index, boost::posix_time::to_iso_string(value));
}

void SqlStatementSQLite::DoBindParameterBool(int index, bool value)
{
    // SQLite has no boolean type, so the value is kept as the integer 1 or 0.
    Check(::sqlite3_bind_int(m_statement->Get(), index + 1, value ? 1 : 0));
}

void SqlStatementSQLite::DoBindParameterNull(int index)
{
    Check(::sqlite3_bind_null(m_statement->Get(), index + 1));
}

// Reports the code it is given and does not ask the connection for its last error, so
// SQLITE_TOOBIG, raised here without an engine call, takes the same path.
void SqlStatementSQLite::ThrowStatementException(int result) const
{
    DatabaseException exception(TAVRIN_SOURCE_LOCATION);
    exception << Core::TagErrorCode(ErrorCategorySQLite::MakeErrorCode(result));
    const std::string sql = GetSql();
    if (!sql.empty())
        exception << TagErrorSqlStatement(sql);
    throw exception;
}

void SqlStatementSQLite::Check(int result) const
{
    // SQLITE_ROW and SQLITE_DONE would throw here too, so the result of a step needs a test of its
    // own.
    if (result != SQLITE_OK)
        ThrowStatementException(result);
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
