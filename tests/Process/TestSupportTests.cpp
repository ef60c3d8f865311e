// The test-support pieces that start and watch programs.

#include "Support/ChildProcess.h"
#include "Support/TemporaryDirectory.h"
#include "Process/ProcessTestFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <string>

using Tavrin::Testing::ChildProcess;

namespace {

std::set<std::string> DescriptorNumbers(pid_t pid)
{
    std::set<std::string> numbers;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* directory = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(directory))
        {
            if (entry->d_name[0] != '.')
                numbers.insert(entry->d_name);
        }
        ::closedir(directory);
    }
    return numbers;
}

} // namespace

// A test's child once got every descriptor the test had open without close-on-exec
// (sockets, pipes), which could keep a port bound or an end of stream away after
// the test had closed its own.
TEST(TestChildProcess, RegressionInheritedDescriptorsAChildGetsOnlyZeroToTwo)
{
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);
    const Tavrin::Testing::TemporaryDirectory folder;
    const struct
    {
        const char* name;
        ChildProcess::Output output;
    } cases[] = {
        {"inherited output", ChildProcess::InheritOutput},
        {"piped output", ChildProcess::PipeOutput},
        {"output to a file", ChildProcess::FileOutput},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChildProcess child({Tavrin::Testing::ProcessTestChild().string(), "wait"}, {}, c.output,
                           (folder.Path() / "output").string());
        // The child's dynamic loader holds libraries open for a moment while it starts;
        // an inherited descriptor would stay for good.
        std::set<std::string> numbers;
        EXPECT_TRUE(Tavrin::Testing::EventuallyTrue([&] {
            numbers = DescriptorNumbers(child.Pid());
            return numbers == std::set<std::string>{"0", "1", "2"};
        })) << testing::PrintToString(numbers);
    }
    ::close(inheritable[0]);
    ::close(inheritable[1]);
}
