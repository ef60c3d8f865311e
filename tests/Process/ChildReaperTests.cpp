/*
 * Hands spawned children to the ChildReaper singleton and checks that each is collected once it
 * ends, and that a pid which is no child is dropped. The tests share the one instance, so the
 * pending count covers whatever any of them has adopted.
 */
#include "Process/ChildReaper.h"

#include "Process/ProcessTestFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using Tavrin::Process::ChildReaper;
using Tavrin::Testing::EventuallyTrue;
using Tavrin::Testing::ProcessExists;

namespace {

pid_t Spawn(std::vector<std::string> args)
{
    // argv only points into path and args, which are local copies because posix_spawn takes
    // pointers to non-const text; both must stay unchanged until the call returns.
    std::string path = Tavrin::Testing::ProcessTestChild().string();
    std::vector<char*> argv{&path[0]};
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

} // namespace

TEST(ChildReaper, ReapsAdoptedChildrenWhenTheyEnd)
{
    const pid_t ended = Spawn({"exit", "0"});
    const pid_t running = Spawn({"wait"});
    ChildReaper::Instance()->Adopt(ended);
    ChildReaper::Instance()->Adopt(running);
    EXPECT_TRUE(EventuallyTrue([ended] { return !ProcessExists(ended); }));
    // The child that still runs stays pending and must not hold up the collection of the one that
    // ended.
    EXPECT_EQ(ChildReaper::Instance()->GetPendingCount(), 1u);
    EXPECT_TRUE(ProcessExists(running));

    ::kill(running, SIGKILL);
    EXPECT_TRUE(EventuallyTrue([running] { return !ProcessExists(running); }));
    EXPECT_TRUE(EventuallyTrue([] { return ChildReaper::Instance()->GetPendingCount() == 0; }));

    // With no child left its thread waits; a new adoption wakes it.
    const pid_t later = Spawn({"exit", "1"});
    ChildReaper::Instance()->Adopt(later);
    EXPECT_TRUE(EventuallyTrue([later] { return !ProcessExists(later); }));
}

TEST(ChildReaper, ForgetsAPidThatIsNotItsChild)
{
    // Pid 1 exists but is not a child of the test, so waiting for it fails with ECHILD. If the
    // entry were kept, the count would not return to 0.
    ChildReaper::Instance()->Adopt(1);
    EXPECT_TRUE(EventuallyTrue([] { return ChildReaper::Instance()->GetPendingCount() == 0; }));
}
