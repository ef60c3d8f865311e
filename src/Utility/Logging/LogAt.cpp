/*
 * Decides once, at construction, whether lines of a level get written, and keeps the answer as a
 * pointer: the logger when they do, null when they don't. The EnabledLogger overloads make that
 * decision for the constructors, and each call operator only tests the pointer before it forwards
 * its arguments to Logger::Log. The logger is borrowed, not owned.
 */
#include "Utility/Logging/LogAt.h"

#include "Utility/Logging/Logger.h"

namespace Tavrin {
namespace Utility {

namespace {

Logger* EnabledLogger(Logger* logger, LogLevel level)
{
    return logger != nullptr && logger->IsEnabled(level) ? logger : nullptr;
}

Logger* EnabledLogger(const std::string& logNamespace, LogLevel level)
{
    // Instance is asked once and the result kept, so the null test and the call see the same
    // pointer.
    Logger* logger = Logger::Instance();
    return logger != nullptr && logger->IsEnabled(logNamespace, level) ? logger : nullptr;
}

Logger* EnabledLogger(const char* logNamespace, LogLevel level)
{
    // logNamespace must point to terminated text, because string_view measures its length.
    Logger* logger = Logger::Instance();
    // The namespace test starts with the level's own, so the level is asked once.
    return logger != nullptr && logger->IsEnabled(std::string_view(logNamespace), level) ? logger : nullptr;
}

} // namespace

LogAt::LogAt(LogLevel level) : m_logger(EnabledLogger(Logger::Instance(), level)), m_level(level)
{
}

LogAt::LogAt(Logger* logger, LogLevel level) : m_logger(EnabledLogger(logger, level)), m_level(level)
{
}

LogAt::LogAt(const std::string& logNamespace, LogLevel level)
    : m_logger(EnabledLogger(logNamespace, level)), m_level(level)
{
}

// A string literal picks this overload over the std::string one, since array-to-pointer conversion
// ranks above a user-defined conversion.
LogAt::LogAt(const char* logNamespace, LogLevel level) : m_logger(EnabledLogger(logNamespace, level)), m_level(level)
{
}

void LogAt::operator()(const std::string& text) const
{
    if (m_logger != nullptr)
        m_logger->Log(m_level, text);
}

void LogAt::operator()(const std::wstring& text) const
{
    if (m_logger != nullptr)
        m_logger->Log(m_level, text);
}

void LogAt::operator()(const std::exception& e, const std::string& text) const
{
    if (m_logger != nullptr)
        m_logger->Log(m_level, e, text);
}

void LogAt::operator()(const std::exception& e, const std::wstring& text) const
{
    if (m_logger != nullptr)
        m_logger->Log(m_level, e, text);
}

void LogAt::operator()(const boost::system::error_code& ec, const std::string& text) const
{
    if (m_logger != nullptr)
        m_logger->Log(m_level, ec, text);
}

void LogAt::operator()(const boost::system::error_code& ec, const std::wstring& text) const
{
    if (m_logger != nullptr)
        m_logger->Log(m_level, ec, text);
}

} // namespace Utility
} // namespace Tavrin
