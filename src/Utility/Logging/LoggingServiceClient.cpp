#include "Utility/Logging/LoggingServiceClient.h"

#include "Utility/Threading/Mutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <atomic>

namespace Tavrin {
namespace Utility {

namespace {

struct Settings
{
    LogLevel level = LogLevel::Error;
    std::string directory;
    std::string name;
    std::uint64_t maxFileBytes = 5 * 1048576ULL;
    std::int32_t maxFileCount = 2;
};

// The settings are written on the start-up thread and read by whichever thread
// makes the producer configure itself; the lock keeps those apart.
Threading::Mutex& SettingsMutex()
{
    static Threading::Mutex* mutex = new Threading::Mutex();
    return *mutex;
}

Settings& ProcessSettings()
{
    static Settings* settings = new Settings();
    return *settings;
}

// The mode, kept outside the lock: every log-level test before configuration asks
// it, and hot paths test the level for every packet. It is stored after the other
// settings, which the producer then reads under the lock.
std::atomic<int> g_mode{LoggingModeNotConfigured};

} // namespace

LoggingService* LoggingServiceCreator::Create()
{
    return new LoggingServiceClient();
}

void LoggingServiceClient::Start() {}

void LoggingServiceClient::Configure(int mode, LogLevel level, const std::string& directory, const std::string& name,
                                     std::uint64_t maxFileBytes, std::int32_t maxFileCount)
{
    Threading::ScopedLock lock(SettingsMutex());
    Settings& settings = ProcessSettings();
    settings.level = level;
    settings.directory = directory;
    settings.name = name;
    settings.maxFileBytes = maxFileBytes;
    settings.maxFileCount = maxFileCount;
    g_mode.store(mode, std::memory_order_release);
}

void LoggingServiceClient::Stop() {}

int LoggingServiceClient::GetMode()
{
    return g_mode.load(std::memory_order_relaxed);
}

LogLevel LoggingServiceClient::GetLevel()
{
    Threading::ScopedLock lock(SettingsMutex());
    return ProcessSettings().level;
}

std::string LoggingServiceClient::GetDirectory()
{
    Threading::ScopedLock lock(SettingsMutex());
    return ProcessSettings().directory;
}

std::string LoggingServiceClient::GetName()
{
    Threading::ScopedLock lock(SettingsMutex());
    return ProcessSettings().name;
}

std::uint64_t LoggingServiceClient::GetMaxFileBytes()
{
    Threading::ScopedLock lock(SettingsMutex());
    return ProcessSettings().maxFileBytes;
}

std::int32_t LoggingServiceClient::GetMaxFileCount()
{
    Threading::ScopedLock lock(SettingsMutex());
    return ProcessSettings().maxFileCount;
}

} // namespace Utility
} // namespace Tavrin
