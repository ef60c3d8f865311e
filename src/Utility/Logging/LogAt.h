#pragma once

// The checked way to log: one test that the process-wide Logger still exists (it is
// gone once the at-exit teardown has destroyed it, and code that runs from static
// destructors, at-exit handlers or late threads can still log) and that the line
// would be written.
//
//   // A text that costs nothing to build: one statement. Braces, not parentheses:
//   // "LogAt(level)(text);" with a plain variable declares a LogAt named level.
//   Utility::LogAt{Utility::LogLevel::Info}("[IOThread] Started");
//   Utility::LogAt{Utility::LogLevel::Error}(error, prefix + "Read failed:");
//
//   // A text worth building only when it is written: test first.
//   if (const Utility::LogAt log{Utility::LogLevel::Debug})
//       log(prefix + "Read " + std::to_string(n) + " bytes");
//   if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})   // "Tavrin.Library.IO"
//       log(prefix + "Created");
//
// A LogAt is a short-lived value of the statement that makes it: it does its test
// once, when it is made, and keeps the answer. Writing through one whose test failed
// does nothing. What Logger::Log throws (a log file that cannot be written) still
// reaches the caller.

#include "Utility/Logging/LogLevel.h"

#include <exception>
#include <string>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace Utility {

class Logger;

class LogAt
{
public:
    // Lines of this level, whatever their namespace (Logger::IsEnabled(level)).
    explicit LogAt(LogLevel level);

    // Lines of this level in this log namespace (Logger::IsEnabled(logNamespace, level)).
    LogAt(const std::string& logNamespace, LogLevel level);
    // The same for a namespace held as a literal: its text is made into a string only
    // when the level is written at all, so that a check of a line that is not written
    // (a Debug line in every send and receive) costs no allocation.
    LogAt(const char* logNamespace, LogLevel level);

    // Lines of this level through a logger of the caller's own, which may be null.
    LogAt(Logger* logger, LogLevel level);

    // Whether the Logger exists and writes these lines.
    explicit operator bool() const { return m_logger != nullptr; }

    // Logger::Log with the level given at construction, when the test passed.
    void operator()(const std::string& text) const;
    void operator()(const std::wstring& text) const;
    void operator()(const std::exception& e, const std::string& text) const;
    void operator()(const std::exception& e, const std::wstring& text) const;
    void operator()(const boost::system::error_code& ec, const std::string& text) const;
    void operator()(const boost::system::error_code& ec, const std::wstring& text) const;

private:
    Logger* m_logger;
    LogLevel m_level;
};

} // namespace Utility
} // namespace Tavrin
