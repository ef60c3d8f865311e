#pragma once

// Shared by the database tests: a process-wide TAVRIN_ROOT below a temporary folder,
// so that the system's key part lands there and never in the machine's own folders,
// and small readers of the infos a DatabaseException carries.

#include "Database/DatabaseException.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Exceptions/BaseException.h"

#include <boost/exception/get_error_info.hpp>

#include <cstdlib>
#include <string>

namespace Tavrin {
namespace Testing {

// Call before the first use of the factory or the key part in a test; it stays set for
// the rest of the test process.
inline const TemporaryDirectory& DatabaseTestRoot()
{
    static TemporaryDirectory* root = [] {
        TemporaryDirectory* folder = new TemporaryDirectory();
        ::setenv("TAVRIN_ROOT", folder->String().c_str(), 1);
        // The folder manager reads TAVRIN_ROOT once, when it is made, and any earlier
        // test of the process that asked for a folder made it. Its bases are taken
        // again below the new root: else this process keeps its key part where that
        // earlier moment put it, while the programs it starts read TAVRIN_ROOT afresh,
        // and neither can read the other's databases.
        Utility::ApplicationDataFolderManager::Instance()->FillCache();
        std::atexit([] {
            boost::system::error_code ignored;
            boost::filesystem::remove_all(boost::filesystem::path(std::getenv("TAVRIN_ROOT")), ignored);
        });
        return folder;
    }();
    return *root;
}

// The "sqlite" result code the exception carries, or -1.
inline int SqliteCode(const Database::DatabaseException& exception)
{
    const boost::system::error_code* code = boost::get_error_info<Core::TagErrorCode>(exception);
    if (code == nullptr || std::string(code->category().name()) != "sqlite")
        return -1;
    return code->value();
}

inline std::string SqlText(const Database::DatabaseException& exception)
{
    const std::string* sql = boost::get_error_info<Database::TagErrorSqlStatement>(exception);
    return sql != nullptr ? *sql : std::string("<none>");
}

} // namespace Testing
} // namespace Tavrin
