#pragma once

#include "Utility/Logging/LogLevel.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {

class LoggingService;

struct LoggingServiceCreator
{
    static LoggingService* Create();
};

// How far logging is configured (the mode argument of Configure).
enum LoggingMode : std::int32_t
{
    // Before the first Configure.
    LoggingModeNotConfigured = 0,
    // Lines are held in memory; only a Fatal level test opens the log file.
    LoggingModePreliminary = 1,
    // The next level test of any level opens the log file.
    LoggingModeConfigured = 2,
};

// The process-wide holder of the log settings. The start-up steps fill it; the log
// producer reads it once, when it configures itself at a level test.
class LoggingService
    : public Singleton<LoggingService, LoggingServiceCreator, LifetimePolicyAtExit<LoggingService>>
{
public:
    virtual void Start() = 0;

    // Replaces the settings. maxFileBytes is the byte limit of one log file,
    // maxFileCount the number of files of this name kept.
    virtual void Configure(int mode, LogLevel level, const std::string& directory, const std::string& name,
                           std::uint64_t maxFileBytes, std::int32_t maxFileCount) = 0;

    // Nothing calls it; kept for the interface's other implementations.
    virtual void Stop() = 0;
};

} // namespace Utility
} // namespace Tavrin
