#pragma once

// The sqlcipher and sqlite3 command-line tools on a database of ours, for the tests that
// check our files against them.

#include "Database/SQLite/DatabaseKeyPart.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Tavrin {
namespace Testing {

struct SqliteToolResult
{
    int status;
    std::string output; // standard output and error
};

// Runs `program 'database'` with the script on its standard input.
inline SqliteToolResult RunSqliteTool(const std::string& program, const boost::filesystem::path& database,
                                      const std::string& script)
{
    TemporaryFile input(script);
    ChildProcess tool(OutsideProgram(program) + " '" + database.string() + "' < '" + input.Path() + "' 2>&1",
                      ChildProcess::PipeOutput);
    SqliteToolResult result{-1, tool.ReadAll()};
    result.status = tool.Wait();
    return result;
}

// The text as an SQL string literal.
inline std::string SqlQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// The passphrase the connection factory hands the engine for the database: the
// caller's key, the path's text, the system's key part.
inline std::string DatabasePassphrase(const std::string& callerKey, const boost::filesystem::path& path)
{
    const Utility::SimpleBuffer keyPart =
        Database::SQLite::DatabaseKeyPart::LoadOrCreate(Database::SQLite::DatabaseKeyPart::DefaultPath());
    return callerKey + path.string() + std::string(keyPart.GetData(), keyPart.GetData() + keyPart.GetSize());
}

// The first line of a sqlcipher script that opens the database as the factory does.
inline std::string KeyPragma(const std::string& callerKey, const boost::filesystem::path& path)
{
    return "PRAGMA key=" + SqlQuoted(DatabasePassphrase(callerKey, path)) + ";\n";
}

} // namespace Testing
} // namespace Tavrin
