#pragma once

// A connection to one database: it makes commands (statements that change data) and
// queries (statements that yield rows) and runs transactions. Every failure throws
// DatabaseException. A connection may be used from several threads at once; each
// statement it makes belongs to one thread at a time.

#include "Database/ISqlCommand.h"
#include "Database/ISqlQuery.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Database {

class ISqlConnection : private boost::noncopyable
{
public:
    virtual ~ISqlConnection() = default;

    // SQL as UTF-8 text. A command must yield no rows, a query must yield rows;
    // a statement of the other kind throws (SQLite: code 21).
    ISqlCommandPtr CreateCommand(const std::string& sql) { return DoCreateCommand(sql); }
    ISqlCommandPtr CreateCommand(const std::wstring& sql) { return DoCreateCommand(sql); }
    ISqlQueryPtr CreateQuery(const std::string& sql) { return DoCreateQuery(sql); }
    ISqlQueryPtr CreateQuery(const std::wstring& sql) { return DoCreateQuery(sql); }

    void BeginTransaction() { DoBeginTransaction(); }
    void Commit() { DoCommit(); }
    void Rollback() { DoRollback(); }

    // The engine's connection handle (SQLite: sqlite3*).
    void* GetNativeHandle() const { return DoGetNativeHandle(); }

protected:
    virtual ISqlCommandPtr DoCreateCommand(const std::string& sql) = 0;
    virtual ISqlCommandPtr DoCreateCommand(const std::wstring& sql) = 0;
    virtual ISqlQueryPtr DoCreateQuery(const std::string& sql) = 0;
    virtual ISqlQueryPtr DoCreateQuery(const std::wstring& sql) = 0;
    virtual void DoBeginTransaction() = 0;
    virtual void DoCommit() = 0;
    virtual void DoRollback() = 0;
    virtual void* DoGetNativeHandle() const = 0;
};

typedef boost::shared_ptr<ISqlConnection> ISqlConnectionPtr;

} // namespace Database
} // namespace Tavrin
