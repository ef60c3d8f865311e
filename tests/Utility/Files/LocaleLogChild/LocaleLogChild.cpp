// A program that the path conversion tests start with broken locale settings.
//
//   LocaleLogChild <folder>
//
// Configures logging into <folder>/grüße, given as a wide configured folder, and logs
// one line with a non-ASCII text: the whole way from the configured folder to a
// written log line must work without a usable locale. Exits with 0 when the line
// passed the level test, 1 when it did not, 2 on wrong arguments.

#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/LogSettings.h"
#include "Utility/Logging/Logger.h"

#include <boost/filesystem/path.hpp>

#include <string>

int main(int argc, char** argv)
{
    using namespace Tavrin::Utility;
    if (argc != 2)
        return 2;
    // Made first, as in the product: the logger sets up the path conversion that the
    // folder's wide text below needs.
    Logger::Instance();
    ConfigurationManager::Instance()->Set("Tavrin.Application.LogFileOutputDirectory",
                                          boost::filesystem::path(argv[1]).wstring() + L"/gr\u00fc\u00dfe");
    LogSettings settings(5, 2);
    settings.SetLocation("/unused", "Child");
    ConfigureLoggingFromSettings(settings);
    const LogAt log{LogLevel::Info};
    if (!log)
        return 1;
    log(std::wstring(L"caf\u00e9"));
    return 0;
}
