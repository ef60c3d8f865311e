#pragma once

#include "Utility/Logging/ILogProducer.h"
#include "Utility/Threading/Mutex.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace Tavrin {
namespace Utility {

class ILogWriter;

// Holds up to 1000 lines in memory until the LoggingService's settings let it
// configure itself (mode 2 at any level test, mode 1 at a Fatal one); then creates
// the log file writer, writes the held lines that pass the configured level and a
// notice of the lines it had to drop, and from then on writes each passing line.
// When logging cannot start, it says so once on standard error and writes nothing.
class LogProducerInternal : public ILogProducer
{
public:
    static const std::size_t MaxQueuedLines = 1000;

    LogProducerInternal();
    ~LogProducerInternal() override;

    bool IsEnabled(LogLevel level) override;
    void Log(LogLevel level, const std::wstring& line) override;
    void Log(LogLevel level, const std::string& line) override;

protected:
    // The writer for the configured settings; throws when it cannot be made.
    virtual boost::shared_ptr<ILogWriter> CreateWriter(const std::string& directory, const std::string& name,
                                                       std::uint64_t maxFileBytes, std::int32_t maxFileCount);

private:
    void TryConfigure(bool fatal);
    void FlushQueue();
    void Enqueue(LogLevel level, const std::string& line);
    void Write(const std::string& line);
    void WriteLocked(const std::string& line);

    Threading::Mutex m_lock;
    boost::shared_ptr<ILogWriter> m_writer;
    std::atomic<std::int32_t> m_level;
    std::atomic<bool> m_configured;
    std::int32_t m_dropped;
    std::deque<std::pair<LogLevel, std::string>> m_queue;
    bool m_writeFailing;
};

} // namespace Utility
} // namespace Tavrin
