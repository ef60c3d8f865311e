#include "Utility/Logging/LogProducerInternal.h"

#include "Utility/Logging/ILogWriter.h"
#include "Utility/Logging/LogWriterClientFile.h"
#include "Utility/Logging/LoggingServiceClient.h"
#include "Utility/Text/StringConversion.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <exception>

namespace Tavrin {
namespace Utility {

namespace {

// Standard error is the one place left to tell about a log that cannot be written.
void ReportOnStandardError(const char* what, const std::string& folder, const std::exception& e)
{
    std::fprintf(stderr, "%s (log folder \"%s\"):\n%s\n", what, folder.c_str(), e.what());
    std::fflush(stderr);
}

} // namespace

LogProducerInternal::LogProducerInternal()
    : m_level(static_cast<std::int32_t>(LogLevel::Debug)), m_configured(false), m_dropped(0), m_writeFailing(false)
{
}

LogProducerInternal::~LogProducerInternal() = default;

boost::shared_ptr<ILogWriter> LogProducerInternal::CreateWriter(const std::string& directory, const std::string& name,
                                                                std::uint64_t maxFileBytes, std::int32_t maxFileCount)
{
    return boost::make_shared<LogWriterClientFile>(directory, name, maxFileBytes, maxFileCount);
}

namespace {

bool ModeLetsConfigure(bool fatal)
{
    const int mode = LoggingServiceClient::GetMode();
    return mode == LoggingModeConfigured || (mode == LoggingModePreliminary && fatal);
}

} // namespace

bool LogProducerInternal::IsEnabled(LogLevel level)
{
    // Hot paths test the level for every packet, so a test takes no lock unless the
    // mode lets it configure the producer, which happens once.
    if (!m_configured.load(std::memory_order_acquire) && ModeLetsConfigure(level == LogLevel::Fatal))
        TryConfigure(level == LogLevel::Fatal);
    return m_level.load(std::memory_order_relaxed) >= static_cast<std::int32_t>(level);
}

void LogProducerInternal::TryConfigure(bool fatal)
{
    Threading::ScopedLock lock(m_lock);
    if (m_configured.load(std::memory_order_relaxed))
        return;
    if (!ModeLetsConfigure(fatal))
        return;
    std::string directory;
    try
    {
        directory = LoggingServiceClient::GetDirectory();
        if (directory.empty())
            return;
        const std::string name = LoggingServiceClient::GetName();
        m_level.store(static_cast<std::int32_t>(LoggingServiceClient::GetLevel()), std::memory_order_relaxed);
        m_writer = CreateWriter(directory, name, LoggingServiceClient::GetMaxFileBytes(),
                                LoggingServiceClient::GetMaxFileCount());
        FlushQueue();
    }
    catch (const std::exception& e)
    {
        m_level.store(0, std::memory_order_relaxed);
        m_writer.reset();
        m_queue.clear();
        m_dropped = 0;
        ReportOnStandardError("Logging could not be started and is off", directory, e);
    }
    m_configured.store(true, std::memory_order_release);
}

void LogProducerInternal::FlushQueue()
{
    const std::int32_t level = m_level.load(std::memory_order_relaxed);
    while (!m_queue.empty())
    {
        if (static_cast<std::int32_t>(m_queue.front().first) <= level)
            m_writer->Log(m_queue.front().second);
        m_queue.pop_front();
    }
    if (m_dropped >= 1)
        m_writer->Log("\nDropped " + std::to_string(m_dropped) + " further messages prior to logging being configured\n\n");
    m_dropped = 0;
}

void LogProducerInternal::Log(LogLevel level, const std::string& line)
{
    if (!m_configured.load(std::memory_order_acquire))
        Enqueue(level, line);
    else if (m_level.load(std::memory_order_relaxed) >= static_cast<std::int32_t>(level))
        Write(line);
}

void LogProducerInternal::Log(LogLevel level, const std::wstring& line)
{
    if (m_configured.load(std::memory_order_acquire) &&
        m_level.load(std::memory_order_relaxed) < static_cast<std::int32_t>(level))
        return;
    Log(level, WideToMultiByte(line));
}

void LogProducerInternal::Enqueue(LogLevel level, const std::string& line)
{
    Threading::ScopedLock lock(m_lock);
    // Configuration may have completed while this thread waited for the lock: the
    // queue has been flushed then, so the line goes straight to the file.
    if (m_configured.load(std::memory_order_relaxed))
    {
        if (m_level.load(std::memory_order_relaxed) >= static_cast<std::int32_t>(level))
            WriteLocked(line);
        return;
    }
    if (m_queue.size() < MaxQueuedLines)
        m_queue.emplace_back(level, line);
    else
        ++m_dropped;
}

void LogProducerInternal::Write(const std::string& line)
{
    Threading::ScopedLock lock(m_lock);
    WriteLocked(line);
}

void LogProducerInternal::WriteLocked(const std::string& line)
{
    if (!m_writer)
        return;
    // A log line that cannot be written is lost, but the caller goes on: a full disk
    // must not turn every component's log call into a failure of its own. The first
    // failure of a run of failures is told on standard error.
    try
    {
        m_writer->Log(line);
        m_writeFailing = false;
    }
    catch (const std::exception& e)
    {
        if (!m_writeFailing)
            ReportOnStandardError("A log line could not be written", LoggingServiceClient::GetDirectory(), e);
        m_writeFailing = true;
    }
}

} // namespace Utility
} // namespace Tavrin
