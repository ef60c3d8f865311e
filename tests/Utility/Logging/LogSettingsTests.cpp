/*
 * Follows log settings from a LogSettings record through the startup and final steps to the values
 * the logging service then holds. The startup step applies the record in preliminary mode at
 * Debug; the final step lets configuration keys override the record. Results are read back through
 * LoggingServiceClient, in most checks of the steps as an Applied snapshot. The service and the
 * configuration store are both process-wide, so the cases of the final step run in a fixed order
 * and their keys are neutralized at the end.
 */
#include "Utility/Logging/LogSettings.h"

#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LoggingServiceClient.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Tavrin::Utility;

namespace {

// Snapshot of the six service settings, compared as a whole so that a step which changes one
// setting too many is noticed.
struct Applied
{
    int mode;
    LogLevel level;
    std::string directory;
    std::string name;
    std::uint64_t bytes;
    std::int32_t count;

    static Applied Now()
    {
        return {LoggingServiceClient::GetMode(),      LoggingServiceClient::GetLevel(),
                LoggingServiceClient::GetDirectory(), LoggingServiceClient::GetName(),
                LoggingServiceClient::GetMaxFileBytes(), LoggingServiceClient::GetMaxFileCount()};
    }

    bool operator==(const Applied& other) const
    {
        return mode == other.mode && level == other.level && directory == other.directory && name == other.name &&
               bytes == other.bytes && count == other.count;
    }

    // GoogleTest uses this operator to print both sides when a comparison fails.
    friend std::ostream& operator<<(std::ostream& out, const Applied& a)
    {
        return out << "mode " << a.mode << " level " << static_cast<int>(a.level) << " \"" << a.directory << "\" \""
                   << a.name << "\" " << a.bytes << " bytes " << a.count << " files";
    }
};

void Set(const char* key, const std::string& value)
{
    ConfigurationManager::Instance()->Set(key, value);
}

// The store is process-wide and never forgets a key: this leaves the logging keys
// at values that mean what no key means (the record's settings at level Info), so
// that a later test, or this one run again, starts as if none had been set.
class NeutralLoggingKeysAfterwards
{
public:
    // Work done in a destructor also happens when a failed assertion or an exception leaves the
    // test early.
    ~NeutralLoggingKeysAfterwards()
    {
        Set("Tavrin.Application.LogLevel", "Info");
        Set("Tavrin.Application.LogMaxFileSize", "0");
        Set("Tavrin.Application.LogMaxFileCount", "0");
        Set("Tavrin.Application.LogFileOutputDirectory", "");
    }
};

} // namespace

TEST(LogSettings, DefaultPlaceIsTheExecutablesStemInThePerUserLogsFolder)
{
    const LogSettings settings(5, 2);
    // This is the name of the test program itself, so renaming the test target breaks the check.
    EXPECT_EQ("UtilityTests", settings.name);
    EXPECT_EQ(ApplicationDataFolderManager::Instance()->GetLogsFolder("UtilityTests", ApplicationDataFolderNoCreate),
              settings.directory);
    EXPECT_EQ(5, settings.maxFileSizeMB);
    EXPECT_EQ(2, settings.maxFileCount);
}

TEST(LogSettings, ByteLimitIsExactAlsoFromTwoGigabytesOn)
{
    EXPECT_EQ(5242880u, LogSettings::BytesOf(5));
    EXPECT_EQ(1048576u, LogSettings::BytesOf(1));
    // 2048 * 1048576 is 2^31, one more than a signed 32-bit integer holds, so the product must be
    // formed in 64 bits. The next case uses the largest 32-bit signed megabyte count.
    EXPECT_EQ(2147483648ULL, LogSettings::BytesOf(2048));
    EXPECT_EQ(2147483647ULL * 1048576ULL, LogSettings::BytesOf(2147483647));
}

TEST(LogSettings, StartupStepIsPreliminaryDebugAtTheRecordsPlace)
{
    LogSettings settings(5, 2);
    settings.SetLocation("/logs/here", "Tavrin.Corvath");
    ConfigureLoggingAtStartup(settings);
    // Mode 1 and Debug come from the step, the rest from the record, with 5 MB turned into 5 *
    // 1048576 = 5242880 bytes.
    EXPECT_EQ(Applied({1, LogLevel::Debug, "/logs/here", "Tavrin.Corvath", 5242880u, 2}), Applied::Now());
}

// One sequence, because the store never forgets a key: the case without keys comes first.
TEST(LogSettings, FinalStepReadsTheKeysWithTheRecordAsDefault)
{
    const NeutralLoggingKeysAfterwards neutral;
    LogSettings settings(5, 2);
    settings.SetLocation("/record/folder", "Tavrin.Corvath");
    ConfigureLoggingFromSettings(settings);
    EXPECT_EQ(Applied({2, LogLevel::Info, "/record/folder", "Tavrin.Corvath", 5242880u, 2}), Applied::Now());

    // Names must match exactly, case and spaces included. "debug" follows "Debug" and still gives
    // Info, which shows that an unknown name falls back to Info and does not keep the previous
    // level. "Fatal" is not accepted as a setting either.
    const struct
    {
        const char* text;
        LogLevel level;
    } levels[] = {{"Error", LogLevel::Error}, {"Debug", LogLevel::Debug}, {"debug", LogLevel::Info},
                  {"Fatal", LogLevel::Info},  {" Info", LogLevel::Info},   {"Info", LogLevel::Info}};
    for (const auto& c : levels)
    {
        Set("Tavrin.Application.LogLevel", c.text);
        ConfigureLoggingFromSettings(settings);
        EXPECT_EQ(c.level, Applied::Now().level) << c.text;
    }

    // Zero and negative values fall back to the record's 5 MB and 2 files, and a plus sign is
    // accepted. 4096 MB is 2^32 bytes, which no longer fits in 32 bits.
    const struct
    {
        const char* size;
        const char* count;
        std::uint64_t bytes;
        std::int32_t files;
    } limits[] = {{"0", "0", 5242880u, 2}, {"-3", "-1", 5242880u, 2}, {"1", "+3", 1048576u, 3},
                  {"4096", "7", 4096ULL * 1048576ULL, 7}};
    for (const auto& c : limits)
    {
        Set("Tavrin.Application.LogMaxFileSize", c.size);
        Set("Tavrin.Application.LogMaxFileCount", c.count);
        ConfigureLoggingFromSettings(settings);
        EXPECT_EQ(c.bytes, Applied::Now().bytes) << c.size;
        EXPECT_EQ(c.files, Applied::Now().count) << c.count;
    }

    // The folder's UTF-8 bytes must reach the service unchanged.
    Set("Tavrin.Application.LogFileOutputDirectory", "/from/key/gr\xc3\xbc\xc3\x9f" "e");
    ConfigureLoggingFromSettings(settings);
    EXPECT_EQ("/from/key/gr\xc3\xbc\xc3\x9f" "e", Applied::Now().directory);
    Set("Tavrin.Application.LogFileOutputDirectory", "");
    ConfigureLoggingFromSettings(settings);
    // The folder from the previous call must not linger: the step starts from the record again
    // each time.
    EXPECT_EQ("/record/folder", Applied::Now().directory);

    // A count that is not a whole number stops the step: the previous settings stay.
    Set("Tavrin.Application.LogLevel", "Error");
    // A leading space makes the count invalid, although "+3" was accepted above.
    Set("Tavrin.Application.LogMaxFileCount", " 3");
    EXPECT_THROW(ConfigureLoggingFromSettings(settings), ConfigurationErrorsException);
    // The key already says Error, but the service still has Info from the last good call, so a bad
    // count keeps the whole step from being applied.
    EXPECT_EQ(LogLevel::Info, Applied::Now().level);
    // Made valid again, so that only the size can cause the next throw.
    Set("Tavrin.Application.LogMaxFileCount", "3");
    Set("Tavrin.Application.LogMaxFileSize", "");
    EXPECT_THROW(ConfigureLoggingFromSettings(settings), ConfigurationErrorsException);
}
