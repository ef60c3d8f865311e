#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {

// Where and how large the log files are: the record behind both logging
// configuration steps.
class LogSettings
{
public:
    // Keeps the limits and fills in the default place: the executable's name without
    // its extension, in a folder of that name in the per-user Logs folder (not made
    // here); the system-wide Logs folder when this user has no known home folder.
    LogSettings(std::int32_t maxFileSizeMB, std::int32_t maxFileCount);

    void SetLocation(const std::string& directory, const std::string& name);

    // The byte limit of maxFileSizeMB, computed in 64 bits (2048 MB and more included).
    static std::uint64_t BytesOf(std::int32_t megabytes);

    std::string directory;
    std::string name;
    std::int32_t maxFileSizeMB;
    std::int32_t maxFileCount;
};

// Preliminary configuration at the very start (mode 1, level Debug, the record's
// place and limits): lines are held in memory, and only a Fatal message opens the file.
void ConfigureLoggingAtStartup(const LogSettings& settings);

// The final configuration (mode 2) from the configuration keys, the record giving
// every default: "Tavrin.Application.LogLevel" ("Error", "Info" or "Debug", anything
// else Info), "Tavrin.Application.LogFileOutputDirectory" (empty: the record's),
// "Tavrin.Application.LogMaxFileSize" (MB) and "Tavrin.Application.LogMaxFileCount"
// (below 1: the record's). A size or count that is not a whole number throws
// ConfigurationErrorsException and leaves the previous settings in force.
void ConfigureLoggingFromSettings(const LogSettings& settings);

} // namespace Utility
} // namespace Tavrin
