#pragma once

// Runs the CrashChild program (tests/Utility/Fatal/CrashChild) for one event and collects
// how it ended, what it wrote to standard output and error, and its log.

#include "Support/ChildProcess.h"
#include "Support/TemporaryDirectory.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

struct CrashChildRun
{
    int status = -1;
    std::string output;
    std::vector<std::string> logLines;

    // The index of the first log line whose text after the line prefix is text,
    // or logLines.size().
    std::size_t Find(const std::string& text) const
    {
        for (std::size_t i = 0; i < logLines.size(); ++i)
        {
            const std::size_t end = logLines[i].find("] ");
            if (end != std::string::npos && logLines[i].compare(end + 2, std::string::npos, text) == 0)
                return i;
        }
        return logLines.size();
    }

    // Whether a line after first names a function: "module(symbol+offset) [address]"
    // with symbol containing name (any mangled symbol when name is empty).
    bool NamesFunctionAfter(std::size_t first, const std::string& name = std::string()) const
    {
        for (std::size_t i = first + 1; i < logLines.size(); ++i)
        {
            const std::size_t symbol = logLines[i].find("(_Z");
            if (symbol != std::string::npos && logLines[i].find(name, symbol) != std::string::npos)
                return true;
        }
        return false;
    }
};

inline std::string ReadWholeFile(const boost::filesystem::path& path)
{
    std::ifstream file(path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// "NAME=" and this process's value of the variable NAME, with more options after it.
inline std::string SanitizerOptionsWith(const char* name, const std::string& more)
{
    const char* inherited = std::getenv(name);
    return std::string(name) + "=" + (inherited != nullptr ? std::string(inherited) + ":" : "") + more;
}

// logFolder empty: a fresh folder of our own.
inline CrashChildRun RunCrashChild(const std::string& event, const std::string& logFolder = std::string())
{
    const TemporaryDirectory folder;
    const boost::filesystem::path logs = folder.Path() / "logs";
    const std::string output = (folder.Path() / "output.txt").string();
    CrashChildRun run;
    run.status = RunToEnd(SiblingExecutable("CrashChild"), {logFolder.empty() ? logs.string() : logFolder, event},
                          output,
                          {// Our handlers replace the address sanitizer's, which lets a program install its
                           // own; but the sanitizer's alternate signal stack would hide a missing one of ours.
                           SanitizerOptionsWith("ASAN_OPTIONS", "use_sigaltstack=0"),
                           // The crash handlers log from inside the signal handler on purpose (even to
                           // find that logging is off): the thread sanitizer would end the child with
                           // its report of that in place of the event's own end.
                           SanitizerOptionsWith("TSAN_OPTIONS", "report_signal_unsafe=0")});
    run.output = ReadWholeFile(output);
    if (boost::filesystem::is_directory(logs))
    {
        for (const auto& entry : boost::filesystem::directory_iterator(logs))
        {
            std::istringstream text(ReadWholeFile(entry.path()));
            std::string line;
            while (std::getline(text, line))
                run.logLines.push_back(line);
        }
    }
    return run;
}

} // namespace Testing
} // namespace Tavrin
