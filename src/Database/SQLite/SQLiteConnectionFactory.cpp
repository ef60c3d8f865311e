#include "Database/SQLite/SQLiteConnectionFactory.h"

#include "Database/DatabaseException.h"
#include "Database/SQLite/DatabaseKeyPart.h"
#include "Database/SQLite/ErrorCategorySQLite.h"
#include "Database/SQLite/SQLiteApi.h"
#include "Database/SQLite/SQLiteConnectionHandle.h"
#include "Database/SQLite/SqlConnectionSQLite.h"
#include "Utility/Exceptions/ErrorInfoTags.h"
#include "Utility/Logging/LogAt.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstring>
#include <sstream>

namespace Tavrin {
namespace Database {
namespace SQLite {

static_assert(SQLiteConnectionFactory::OpenReadWrite == SQLITE_OPEN_READWRITE, "open flag");
static_assert(SQLiteConnectionFactory::OpenCreate == SQLITE_OPEN_CREATE, "open flag");

namespace {

// The database key lives only in this buffer and is wiped when it goes.
class DatabaseKey
{
public:
    DatabaseKey(const Utility::SimpleBuffer& key, const boost::filesystem::path& path)
    {
        const std::string& pathText = path.native();
        Utility::SimpleBuffer keyPart = DatabaseKeyPart::LoadOrCreate(DatabaseKeyPart::DefaultPath());
        m_bytes = Utility::SimpleBuffer(key.GetSize() + pathText.size() + keyPart.GetSize());
        std::uint8_t* out = m_bytes.GetData();
        std::memcpy(out, key.GetData(), key.GetSize());
        std::memcpy(out + key.GetSize(), pathText.data(), pathText.size());
        std::memcpy(out + key.GetSize() + pathText.size(), keyPart.GetData(), keyPart.GetSize());
        Wipe(keyPart);
    }
    ~DatabaseKey() { Wipe(m_bytes); }
    DatabaseKey(const DatabaseKey&) = delete;
    DatabaseKey& operator=(const DatabaseKey&) = delete;

    const void* Data() const { return m_bytes.GetData(); }
    int Size() const { return static_cast<int>(m_bytes.GetSize()); }

private:
    static void Wipe(Utility::SimpleBuffer& buffer)
    {
        volatile std::uint8_t* bytes = buffer.GetData();
        for (std::size_t i = 0; i < buffer.GetSize(); ++i)
            bytes[i] = 0;
    }

    Utility::SimpleBuffer m_bytes;
};

// Removes the unreadable database and, once it is gone, the journal and write-ahead
// log beside it: left behind, either would be replayed into the fresh database.
bool RemoveDatabaseFiles(const boost::filesystem::path& path)
{
    bool removed = true;
    for (const char* suffix : {"", "-journal", "-wal"})
    {
        const boost::filesystem::path file = path.string() + suffix;
        boost::system::error_code error;
        boost::filesystem::remove(file, error);
        if (!error)
            continue;
        removed = false;
        if (const Utility::LogAt log{Utility::LogLevel::Info})
        {
            std::ostringstream text;
            text << "Failed to remove invalid database: " << file;
            log(error, text.str());
        }
        break;
    }
    return removed;
}

} // namespace

SQLiteConnectionFactory* SQLiteConnectionFactoryCreator::Create()
{
    // Connections are shared between threads: an engine built without its mutexes
    // would ignore the serialized open mode.
    if (::sqlite3_threadsafe() == 0)
        throw DatabaseException(TAVRIN_SOURCE_LOCATION)
            << Utility::TagErrorMessage("The SQLite library is built without thread safety");
    return new SQLiteConnectionFactory();
}

ISqlConnectionPtr SQLiteConnectionFactory::Open(const boost::filesystem::path& path, const Utility::SimpleBuffer& key)
{
    return OpenImpl(path, key, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

ISqlConnectionPtr SQLiteConnectionFactory::OpenImpl(const boost::filesystem::path& path,
                                                    const Utility::SimpleBuffer& key, int flags)
{
    const bool mayCreate = (flags & SQLITE_OPEN_CREATE) != 0;
    flags |= SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;

    int probe = SQLITE_OK;
    for (int attempt = 0; attempt < MaxOpenAttempts; ++attempt)
    {
        // The path's own bytes: on this platform the native form is what the file
        // system takes, and the same bytes go into the key.
        sqlite3* raw = nullptr;
        const int opened = ::sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
        // The engine may hand out a handle even when the open failed.
        SQLiteConnectionHandlePtr connection;
        if (raw != nullptr)
            connection = boost::make_shared<SQLiteConnectionHandle>(raw);
        if (opened != SQLITE_OK)
            ThrowDatabaseException(path, opened);

        {
            const DatabaseKey databaseKey(key, path);
            const int keyed = ::sqlite3_key(raw, databaseKey.Data(), databaseKey.Size());
            if (keyed != SQLITE_OK)
                ThrowDatabaseException(path, keyed);
        }

        probe = ::sqlite3_exec(raw, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (probe == SQLITE_OK)
            return boost::make_shared<SqlConnectionSQLite>(connection);

        // Only a file the key cannot read is ours to replace. Busy, locked, I/O and
        // out-of-memory results say nothing about the file's contents: a database that
        // another process holds locked is a good one.
        if (!mayCreate || (probe & 0xff) != SQLITE_NOTADB)
            ThrowDatabaseException(path, probe);

        connection.reset();
        if (!RemoveDatabaseFiles(path))
            break;
    }
    ThrowDatabaseException(path, probe);
}

void SQLiteConnectionFactory::ThrowDatabaseException(const boost::filesystem::path& path, int result)
{
    throw DatabaseException(TAVRIN_SOURCE_LOCATION) << Core::TagErrorCode(ErrorCategorySQLite::MakeErrorCode(result))
                                                    << Utility::TagErrorPath(path);
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
