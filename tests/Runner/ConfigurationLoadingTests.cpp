/*
 * Checks how the numbered list of enabled namespaces is read, from a file and from values set
 * directly, and where it stops. The configuration and the logger are process-wide, so each test
 * uses namespace names of its own.
 */
#include "Runner/ConfigurationLoading.h"

#include "Support/TemporaryDirectory.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using Tavrin::Application::LoadConfigurationAndEnableNamespaces;
using Tavrin::Utility::ConfigurationManager;
using Tavrin::Utility::Logger;
using Tavrin::Utility::LogLevel;

namespace {

bool Enabled(const std::string& logNamespace)
{
    return Logger::Instance()->IsEnabled(logNamespace, LogLevel::Fatal);
}

} // namespace

TEST(ConfigurationLoading, FileListEnablesItsNamespacesUpToTheFirstEmptyEntry)
{
    Tavrin::Testing::TemporaryDirectory folder;
    const boost::filesystem::path path = folder.Path() / "Tavrin.Corvath.config";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path.string()) << "{ \"Tavrin\": { \"Library\": { \"Diagnostics\": { \"EnabledNamespaces\": "
                                    "[\"Test.FromFile.A\", \"Test.FromFile.B\", \"\", \"Test.FromFile.D\"] } } } }\n";
    LoadConfigurationAndEnableNamespaces(path);
    EXPECT_TRUE(Enabled("Test.FromFile.A"));
    EXPECT_TRUE(Enabled("Test.FromFile.B"));
    // D is entry 3, behind the empty entry 2 that ends the list.
    EXPECT_FALSE(Enabled("Test.FromFile.D"));
}

TEST(ConfigurationLoading, MissingNumberEndsTheList)
{
    ConfigurationManager& configuration = *ConfigurationManager::Instance();
    // A list entry's key is the dotted path followed by its index from 0.
    configuration.Set("Tavrin.Library.Diagnostics.EnabledNamespaces.0", "Test.Gap.Zero");
    configuration.Set("Tavrin.Library.Diagnostics.EnabledNamespaces.1", "Test.Gap.One");
    configuration.Set("Tavrin.Library.Diagnostics.EnabledNamespaces.3", "Test.Gap.Three");
    Tavrin::Testing::TemporaryDirectory folder;
    // No such file exists in the new folder; loading has to cope and still apply the values set
    // above.
    LoadConfigurationAndEnableNamespaces(folder.Path() / "missing.config");
    EXPECT_TRUE(Enabled("Test.Gap.Zero"));
    EXPECT_TRUE(Enabled("Test.Gap.One"));
    EXPECT_FALSE(Enabled("Test.Gap.Three"));
}
