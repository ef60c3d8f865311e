#pragma once

// The sqlcipher and sqlite3 command-line tools on a database of ours, for the tests that
// check our files against them.

#include "Database/SQLite/DatabaseKeyPart.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"
#include "Support/TemporaryFile.h"

#include <boost/filesystem/path.hpp>

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// sqlcipher holding the database in an exclusive transaction from construction until
// Release: it keys the database with the script's first line (KeyPragma), runs
// BEGIN EXCLUSIVE and then the statements given, and answers "locked". The end of
// its input ends the tool, and its transaction with it, never committed.
class SqlcipherExclusiveHolder
{
public:
    SqlcipherExclusiveHolder(const boost::filesystem::path& database, const std::string& keyPragma,
                             const std::string& statements)
        : m_fifo(MakeFifo(m_folder.Path() / "script"))
        , m_tool("exec " + OutsideProgram("sqlcipher") + " '" + database.string() + "' < '" + m_fifo.string() + "'",
                 ChildProcess::PipeOutput)
        , m_script(::open(m_fifo.c_str(), O_WRONLY | O_CLOEXEC))
    {
        if (m_script < 0)
            throw std::runtime_error("cannot write sqlcipher's script");
        const std::string script = keyPragma + "BEGIN EXCLUSIVE;\n" + statements + ".shell echo locked\n";
        if (::write(m_script, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
            throw std::runtime_error("cannot write sqlcipher's script");
        const std::string answer = m_tool.ReadLine();
        if (answer != "locked")
            throw std::runtime_error("sqlcipher answered \"" + answer + "\" in place of \"locked\"");
    }
    ~SqlcipherExclusiveHolder()
    {
        if (m_script >= 0)
            ::close(m_script);
    }
    SqlcipherExclusiveHolder(const SqlcipherExclusiveHolder&) = delete;
    SqlcipherExclusiveHolder& operator=(const SqlcipherExclusiveHolder&) = delete;

    // Ends the tool with its transaction; its exit status.
    int Release()
    {
        ::close(m_script);
        m_script = -1;
        return m_tool.Wait();
    }

private:
    static boost::filesystem::path MakeFifo(const boost::filesystem::path& path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make the fifo " + path.string());
        return path;
    }

    TemporaryDirectory m_folder;
    const boost::filesystem::path m_fifo;
    ChildProcess m_tool;
    int m_script;
};

} // namespace Testing
} // namespace Tavrin
