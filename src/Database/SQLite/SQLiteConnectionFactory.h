#pragma once

#include "Database/ISqlConnection.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/filesystem/path.hpp>

namespace Tavrin {
namespace Database {
namespace SQLite {

class SQLiteConnectionFactory;

struct SQLiteConnectionFactoryCreator
{
    // Throws DatabaseException when the linked engine is built without thread safety.
    static SQLiteConnectionFactory* Create();
};

// Opens encrypted SQLite databases. The database key is the caller's key bytes, then
// the path's text exactly as passed, then the system's key part (DatabaseKeyPart):
// a file opened under another path text does not open. Stateless; any thread.
class SQLiteConnectionFactory
    : public Utility::Singleton<SQLiteConnectionFactory, SQLiteConnectionFactoryCreator,
                                Utility::LifetimePolicyAtExit<SQLiteConnectionFactory>>
{
public:
    // The engine's open flags that the callers pass.
    static constexpr int OpenReadWrite = 0x2;
    static constexpr int OpenCreate = 0x4;

    // How often OpenImpl opens a file before it gives up on one it cannot replace.
    static constexpr int MaxOpenAttempts = 3;

    // OpenImpl with OpenReadWrite | OpenCreate.
    ISqlConnectionPtr Open(const boost::filesystem::path& path, const Utility::SimpleBuffer& key);

    // Opens, keys and probes the database. A file the key does not open, or that is not
    // a database (SQLITE_NOTADB), is removed with its "-journal" and "-wal" companions
    // and created afresh when `flags` holds OpenCreate, at most MaxOpenAttempts times;
    // any other failure (busy, locked, I/O, out of memory...) throws and leaves the
    // file alone. Throws DatabaseException with the path and the engine's result code.
    ISqlConnectionPtr OpenImpl(const boost::filesystem::path& path, const Utility::SimpleBuffer& key, int flags);

    // Throws DatabaseException with TagErrorCode {result, "sqlite"} and TagErrorPath.
    [[noreturn]] static void ThrowDatabaseException(const boost::filesystem::path& path, int result);

private:
    friend struct SQLiteConnectionFactoryCreator;
    SQLiteConnectionFactory() = default;
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
