/*
 * Checks how a program path and its arguments become the names, directory and command line that
 * ApplicationInfo reports as wide strings. One test feeds made-up paths and arguments to the
 * constructor; the other compares the process-wide instance with what /proc and getcwd say about
 * the running test program, so it needs Linux.
 */
#include "Utility/Application/ApplicationInfo.h"

#include "Utility/Text/StringConversion.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>
#include <unistd.h>

using Tavrin::Utility::ApplicationInfo;

TEST(ApplicationInfo, SplitsThePathAndJoinsTheArguments)
{
    // "/dir/./prog" shows that a dot component is dropped from the directory. Arguments are joined
    // by single spaces without quoting, so "x y" looks the same as two arguments. An empty first
    // argument adds no leading space, and the byte FF, which is not valid UTF-8, becomes U+FFFD.
    const struct
    {
        const char* path;
        std::vector<std::string> arguments;
        const wchar_t* name;
        const wchar_t* directory;
        const wchar_t* joined;
        const wchar_t* commandLine;
    } cases[] = {
        {"/dir/sub/prog", {"-a", "b"}, L"prog", L"/dir/sub", L"/dir/sub/prog", L"-a b"},
        {"/prog", {}, L"prog", L"/", L"/prog", L""},
        {"/dir/./prog", {"x y"}, L"prog", L"/dir", L"/dir/prog", L"x y"},
        {"/dir/sub/", {"", "z"}, L".", L"/dir", L"/dir/.", L"z"},
        {"/d/gr\xc3\xbc\xc3\x9f" "e", {"\xff"}, L"gr\u00fc\u00dfe", L"/d", L"/d/gr\u00fc\u00dfe", L"\uFFFD"},
    };
    for (const auto& c : cases)
    {
        const ApplicationInfo info(c.path, c.arguments);
        EXPECT_EQ(c.name, info.GetExecutableName()) << c.path;
        EXPECT_EQ(c.directory, info.GetExecutableDirectory()) << c.path;
        EXPECT_EQ(c.joined, info.GetExecutablePath()) << c.path;
        EXPECT_EQ(c.commandLine, info.GetCommandLine()) << c.path;
        // The process id is the real one even when the path is made up.
        EXPECT_EQ(::getpid(), info.GetProcessId());
    }
}

// The process's own record comes from /proc/self/exe and the arguments main was given
// (less the --gtest_ ones, which the test framework takes out before the test runs).
TEST(ApplicationInfo, InstanceDescribesThisProcess)
{
    const ApplicationInfo& info = *ApplicationInfo::Instance();
    EXPECT_EQ(boost::filesystem::canonical("/proc/self/exe").wstring(), info.GetExecutablePath());
    // Fails if the test executable is renamed.
    EXPECT_EQ(L"UtilityTests", info.GetExecutableName());

    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream split(all);
    std::string argument;
    // The entries of cmdline end in NUL bytes. The first is the program itself, which is not part
    // of the command line, so it is read and dropped.
    std::getline(split, argument, '\0');
    std::string commandLine;
    while (std::getline(split, argument, '\0'))
        if (argument.compare(0, 8, "--gtest_") != 0)
            commandLine += (commandLine.empty() ? "" : " ") + argument;
    EXPECT_EQ(Tavrin::Utility::MultiByteToWide(commandLine), info.GetCommandLine());

    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof(cwd)));
    EXPECT_EQ(Tavrin::Utility::MultiByteToWide(cwd), info.GetWorkingDirectory());
}
