/*
 * Fills the configuration store from a JSON file, then switches on the log namespaces that the
 * stored values name. The second step reads the store and not the file, so it still runs on
 * whatever is there after a load that failed with a logged exception.
 */
#include "Runner/ConfigurationLoading.h"

#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Configuration/JsonConfigurationLoader.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/Logger.h"

#include <exception>
#include <string>

namespace Tavrin {
namespace Application {

namespace {

// The path in double quotes, with '"' and '&' inside it escaped by '&' (boost.io's
// quoted form, as boost.filesystem writes a path to a stream).
std::string Quoted(const boost::filesystem::path& path)
{
    const std::string& text = path.string();
    std::string quoted = "\"";
    for (const char c : text)
    {
        // The escape goes in before the character itself, so the path a&"b becomes "a&&&"b".
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

} // namespace

void LoadConfiguration(const boost::filesystem::path& path)
{
    try
    {
        Utility::JsonConfigurationLoader loader;
        loader.LoadJsonConfigurationFile(path);
    }
    catch (const std::exception& e)
    {
        if (const Utility::LogAt log{Utility::LogLevel::Error})
            log(e, "Unable to load configuration from " + Quoted(path));
    }
}

void LoadConfigurationAndEnableNamespaces(const boost::filesystem::path& path)
{
    LoadConfiguration(path);

    const Utility::ConfigurationManager& configuration = *Utility::ConfigurationManager::Instance();
    // With no logger there is nothing to enable, but the configuration has been loaded by then.
    Utility::Logger* logger = Utility::Logger::Instance();
    if (logger == nullptr)
        return;
    // The empty default is what ends this loop, so numbering must have no gaps: with entries 0 and
    // 2 set, only 0 is enabled.
    for (unsigned n = 0;; ++n)
    {
        const std::string logNamespace = configuration.InternalGet<std::string>(
            "Tavrin.Library.Diagnostics.EnabledNamespaces." + std::to_string(n), std::string());
        if (logNamespace.empty())
            break;
        logger->EnableNamespace(logNamespace);
    }
}

} // namespace Application
} // namespace Tavrin
