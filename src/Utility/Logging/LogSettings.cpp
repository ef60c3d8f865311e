/*
 * Turns startup defaults and configuration keys into calls of LoggingService::Configure. A
 * LogSettings record is filled first; ConfigureLoggingAtStartup passes it on as it is, and
 * ConfigureLoggingFromSettings falls back on its values where a key gives nothing usable. Both
 * read the record's fields when they run, so SetLocation has to come before them to have an
 * effect.
 */
#include "Utility/Logging/LogSettings.h"

#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Application/ApplicationInfo.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LoggingService.h"
#include "Utility/Files/PathConversion.h"
#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Utility {

namespace {

// The match is exact and case-sensitive, so "debug" and "Fatal" both give Info.
LogLevel LevelOf(const std::string& text)
{
    if (text == "Error")
        return LogLevel::Error;
    if (text == "Debug")
        return LogLevel::Debug;
    return LogLevel::Info;
}

} // namespace

LogSettings::LogSettings(std::int32_t maxFileSizeMB, std::int32_t maxFileCount)
    : maxFileSizeMB(maxFileSizeMB), maxFileCount(maxFileCount)
{
    ImbueUtf8PathConversion();
    name = boost::filesystem::path(ApplicationInfo::Instance()->GetExecutableName()).stem().string();
    const ApplicationDataFolderManager& folders = *ApplicationDataFolderManager::Instance();
    try
    {
        directory = folders.GetLogsFolder(name, ApplicationDataFolderNoCreate).string();
    }
    catch (const FilesystemException&)
    {
        // No home folder known for this user: a log in the machine's folder beats none.
        directory =
            folders.GetLogsFolder(name, ApplicationDataFolderNoCreate | ApplicationDataFolderSystemWide).string();
    }
}

void LogSettings::SetLocation(const std::string& newDirectory, const std::string& newName)
{
    directory = newDirectory;
    name = newName;
}

std::uint64_t LogSettings::BytesOf(std::int32_t megabytes)
{
    // The cast comes before the multiplication: 2048 gives 2147483648, one more than a 32-bit int
    // holds. Zero and negative input gives 0, where a cast of -1 would become a huge limit.
    return megabytes > 0 ? static_cast<std::uint64_t>(megabytes) * 1048576ULL : 0;
}

void ConfigureLoggingAtStartup(const LogSettings& settings)
{
    // Debug is the widest level, so a Fatal line that opens the file early also brings out the
    // held lines of lower severity.
    LoggingService::Instance()->Configure(LoggingModePreliminary, LogLevel::Debug, settings.directory, settings.name,
                                          LogSettings::BytesOf(settings.maxFileSizeMB), settings.maxFileCount);
}

void ConfigureLoggingFromSettings(const LogSettings& settings)
{
    ImbueUtf8PathConversion();
    const ConfigurationManager& store = *ConfigurationManager::Instance();
    const LogLevel level = LevelOf(store.InternalGet<std::string>("Tavrin.Application.LogLevel", "Info"));

    std::string directory;
    const std::wstring configuredDirectory =
        store.InternalGet<std::wstring>("Tavrin.Application.LogFileOutputDirectory", std::wstring());
    if (!configuredDirectory.empty())
        directory = boost::filesystem::path(configuredDirectory).string();
    if (directory.empty())
        directory = settings.directory;

    std::int32_t sizeMB = store.InternalGet<int>("Tavrin.Application.LogMaxFileSize", settings.maxFileSizeMB);
    if (sizeMB < 1)
        sizeMB = settings.maxFileSizeMB;
    std::int32_t count = store.InternalGet<int>("Tavrin.Application.LogMaxFileCount", settings.maxFileCount);
    if (count < 1)
        count = settings.maxFileCount;

    // Called last, after each key has been read, so a read that throws cannot apply half of the
    // settings. The file name has no key and comes from the record.
    LoggingService::Instance()->Configure(LoggingModeConfigured, level, directory, settings.name,
                                          LogSettings::BytesOf(sizeMB), count);
}

} // namespace Utility
} // namespace Tavrin
