#pragma once

#include "Utility/Logging/LoggingService.h"

namespace Tavrin {
namespace Utility {

// Keeps the settings in process-wide variables (one set per process, not per
// instance), read by the log producer through the getters below.
class LoggingServiceClient : public LoggingService
{
public:
    void Start() override;
    void Configure(int mode, LogLevel level, const std::string& directory, const std::string& name,
                   std::uint64_t maxFileBytes, std::int32_t maxFileCount) override;
    void Stop() override;

    // Before any Configure: mode 0, level Error, empty folder and name, 5,242,880
    // bytes, 2 files. GetMode takes no lock (a relaxed load of the last mode set).
    static int GetMode();
    static LogLevel GetLevel();
    static std::string GetDirectory();
    static std::string GetName();
    static std::uint64_t GetMaxFileBytes();
    static std::int32_t GetMaxFileCount();
};

} // namespace Utility
} // namespace Tavrin
