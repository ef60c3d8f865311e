/*
 * Checks which folders the Unix folder manager returns and which it creates. The fixture points
 * TAVRIN_ROOT and HOME at temporary directories, then a test builds a manager for a chosen user id
 * and compares its paths with places below those two. Flags passed with each query select the
 * system-wide folder and suppress creation. Changes to the environment are made before the manager
 * is built and its cache filled.
 */
#include "Utility/Application/ApplicationDataFolderManager.h"

#include "Support/ScopedEnvironmentVariable.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Application/ApplicationDataFolderManagerUnix.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <memory>

using namespace Tavrin::Utility;
using Tavrin::Testing::ScopedEnvironmentVariable;
using Tavrin::Testing::TemporaryDirectory;

namespace fs = boost::filesystem;

namespace {

// A user id that no account database entry has.
const uid_t UnknownUser = 3999999;

// Members are built in order of declaration, so the directories exist before the variables take
// their paths, and the variables go out of scope before the directories do.
struct FolderFixture : testing::Test
{
    TemporaryDirectory root;
    TemporaryDirectory home;
    ScopedEnvironmentVariable rootVariable{"TAVRIN_ROOT", root.String()};
    ScopedEnvironmentVariable homeVariable{"HOME", home.String()};

    // Takes the user id as an argument so that a test can stand for root or for an unknown user
    // without running as one. The cache is filled before the manager is handed out.
    static std::unique_ptr<ApplicationDataFolderManagerUnix> Made(uid_t user)
    {
        std::unique_ptr<ApplicationDataFolderManagerUnix> manager(new ApplicationDataFolderManagerUnix(user));
        manager->FillCache();
        return manager;
    }
};

} // namespace

TEST_F(FolderFixture, PerUserAndSystemWideFoldersOfAUserWithoutAccountEntry)
{
    const auto manager = Made(UnknownUser);
    const fs::path perUser = home.Path() / "Library/Logs/com.tavrin/TavrinAgent";
    const fs::path systemWide = root.Path() / "Library/Logs/com.tavrin/TavrinAgent";

    // The query that must not create comes first: once the call with flags 0 has run, Library
    // exists and its absence could no longer be checked.
    EXPECT_EQ(perUser, manager->GetLogsFolder("TavrinAgent", ApplicationDataFolderNoCreate));
    EXPECT_FALSE(fs::exists(home.Path() / "Library"));
    EXPECT_EQ(perUser, manager->GetLogsFolder("TavrinAgent", 0));
    EXPECT_TRUE(fs::is_directory(perUser));
    EXPECT_EQ(systemWide, manager->GetLogsFolder("TavrinAgent", ApplicationDataFolderSystemWide));
    EXPECT_TRUE(fs::is_directory(systemWide));

    EXPECT_EQ(home.Path() / "Library/Application Support/com.tavrin/Driftwell",
              manager->GetApplicationSupportFolder("Driftwell", ApplicationDataFolderNoCreate));
    EXPECT_EQ(root.Path() / "var/tmp/com.tavrin",
              manager->GetTempFolder("", ApplicationDataFolderSystemWide | ApplicationDataFolderNoCreate));
    // A user's temp folder is not below the home folder. It sits beside the system-wide one with
    // the user id appended, here com.tavrin.3999999.
    EXPECT_EQ(root.Path() / ("var/tmp/com.tavrin." + std::to_string(UnknownUser)),
              manager->GetTempFolder("", ApplicationDataFolderNoCreate));
}

TEST_F(FolderFixture, RootsPerUserFoldersAreTheSystemWideOnes)
{
    const auto manager = Made(0);
    EXPECT_EQ(manager->GetLogsFolder("x", 0), manager->GetLogsFolder("x", ApplicationDataFolderSystemWide));
    EXPECT_EQ(root.Path() / "Library/Logs/com.tavrin/x", manager->GetLogsFolder("x", 0));
    // The two flag values differ only in the lowest bit, which must make no difference for user 0.
    EXPECT_EQ(manager->GetTempFolder("", 2), manager->GetTempFolder("", 3));
}

TEST_F(FolderFixture, UnknownHomeFailsClearlyForPerUserFoldersOnly)
{
    // Replaces the fixture's HOME by an unset one. As the user has no account entry either, no
    // home folder can be found.
    ScopedEnvironmentVariable noHome("HOME");
    const auto manager = Made(UnknownUser);
    EXPECT_THROW(manager->GetLogsFolder("x", ApplicationDataFolderNoCreate), FilesystemException);
    EXPECT_THROW(manager->GetApplicationSupportFolder("x", 0), FilesystemException);
    try
    {
        manager->GetLogsFolder("x", 0);
    }
    catch (const FilesystemException& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("home folder")) << e.what();
    }
    EXPECT_EQ(root.Path() / "Library/Logs/com.tavrin/x", manager->GetLogsFolder("x", ApplicationDataFolderSystemWide));
    // The temp folder needs no home.
    EXPECT_NO_THROW(manager->GetTempFolder("", ApplicationDataFolderNoCreate));
}

TEST_F(FolderFixture, FolderThatCannotBeMadeThrowsWithItsPath)
{
    const auto manager = Made(UnknownUser);
    // A plain file named Library stands where a directory is needed. Creating below it fails,
    // while the query without creation only works out the path.
    std::ofstream((home.Path() / "Library").string()) << "a file in the way";
    EXPECT_THROW(manager->GetLogsFolder("x", 0), FilesystemException);
    EXPECT_NO_THROW(manager->GetLogsFolder("x", ApplicationDataFolderNoCreate));
}

TEST_F(FolderFixture, GetFolderWithEmptySubIsTheBase)
{
    const auto manager = Made(UnknownUser);
    EXPECT_EQ(home.Path() / "Library/Logs/com.tavrin", manager->GetLogsFolder("", ApplicationDataFolderNoCreate));
    EXPECT_EQ(fs::path("/b/s"), manager->GetFolder("/b", "s", true));
}
