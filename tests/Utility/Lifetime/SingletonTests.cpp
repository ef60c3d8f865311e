/*
 * Checks when the singleton templates create and delete their instances: one creation for
 * concurrent first calls, a new try after a failed one, deletion in reverse order at exit, and one
 * instance per thread for the thread-local form. The retry and exit-order tests run their bodies
 * in a child process, which reports through standard error and its exit status. The other two run
 * in the test process and count constructor and destructor runs in atomics, because several
 * threads change them at once.
 */
#include "Utility/Lifetime/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using Tavrin::Utility::CreationPolicyNew;
using Tavrin::Utility::LifetimePolicyAtExit;
using Tavrin::Utility::Singleton;
using Tavrin::Utility::ThreadLocalSingleton;

namespace {

std::atomic<int> g_created{0};

class Counted : public Singleton<Counted, CreationPolicyNew<Counted>, LifetimePolicyAtExit<Counted>>
{
public:
    Counted() { ++g_created; }
};

// Fails its first creation, succeeds afterwards.
struct FlakyCreator;
// FlakyCreator is only declared so far, because its Create() needs Flaky complete, while Flaky
// merely names it as a template argument.
class Flaky : public Singleton<Flaky, FlakyCreator, LifetimePolicyAtExit<Flaky>>
{
};
std::atomic<int> g_flakyAttempts{0};
struct FlakyCreator
{
    static Flaky* Create()
    {
        // The increment happens before the throw, so one failure and one retry leave the counter
        // at 2.
        if (g_flakyAttempts++ == 0)
            throw std::runtime_error("first creation fails");
        return new Flaky;
    }
};

// Writes its name to standard error when the at-exit pass deletes it.
template <int N>
class Noisy : public Singleton<Noisy<N>, CreationPolicyNew<Noisy<N>>, LifetimePolicyAtExit<Noisy<N>>>
{
public:
    ~Noisy() override { std::fprintf(stderr, "deleted %d\n", N); }
};

class PerThread : public ThreadLocalSingleton<PerThread, CreationPolicyNew<PerThread>>
{
public:
    PerThread() { ++s_live; }
    ~PerThread() override { --s_live; }
    static std::atomic<int> s_live;
};
std::atomic<int> PerThread::s_live{0};

} // namespace

TEST(Singleton, ConcurrentFirstCallsCreateOnce)
{
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own element, and the vector
    // never reallocates under them.
    std::vector<Counted*> seen(16, nullptr);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&seen, i] { seen[i] = Counted::Instance(); });
    for (auto& t : threads)
        t.join();
    for (Counted* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_NE(seen[0], nullptr);
    // Counts constructor runs, so an instance built by a losing thread and thrown away would show
    // here even if all pointers agree.
    EXPECT_EQ(g_created.load(), 1);
}

// In a child process: the singleton's first creation happens once per process, so a
// second run of the test in the same process (--gtest_repeat) would find it made.
TEST(SingletonDeathTest, FailedCreationIsRetriedByTheNextCall)
{
    // _Exit skips the at-exit handlers, so the verdict rests on the creation alone and not on the
    // later deletion of the instance.
    EXPECT_EXIT(
        {
            bool threw = false;
            try
            {
                Flaky::Instance();
            }
            catch (const std::runtime_error&)
            {
                threw = true;
            }
            Flaky* instance = Flaky::Instance();
            const bool ok = threw && instance != nullptr && Flaky::Instance() == instance && g_flakyAttempts.load() == 2;
            std::fprintf(stderr, ok ? "retried ok\n" : "creation not retried\n");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "retried ok");
}

TEST(SingletonDeathTest, LaterSingletonIsDeletedFirstAtExit)
{
    // std::exit runs the at-exit handlers. Noisy<1> is made first and therefore deleted last.
    EXPECT_EXIT(
        {
            Noisy<1>::Instance();
            Noisy<2>::Instance();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "deleted 2\ndeleted 1\n");
}

TEST(Singleton, ThreadLocalInstancePerThreadDeletedAtThreadEnd)
{
    PerThread* mine = PerThread::Instance();
    EXPECT_EQ(PerThread::Instance(), mine);
    // Taken after this thread's own instance exists, so the four instances of the threads below
    // must come and go on top of it.
    const int liveBefore = PerThread::s_live.load();

    std::vector<std::thread> threads;
    std::vector<PerThread*> seen(4, nullptr);
    std::atomic<int> arrived{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, &arrived, i] {
            seen[i] = PerThread::Instance();
            EXPECT_EQ(PerThread::Instance(), seen[i]);
            // All four instances exist at once, so their addresses differ.
            ++arrived;
            // A thread that ended early would delete its instance, and a later thread could then
            // get the same address, which would make the set below smaller than 4.
            while (arrived.load() < 4)
                std::this_thread::yield();
        });
    for (auto& t : threads)
        t.join();

    // The instances are gone by now; the pointers serve only as addresses to compare and must not
    // be dereferenced.
    const std::set<PerThread*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(distinct.count(mine), 0u);
    EXPECT_EQ(PerThread::s_live.load(), liveBefore);
}
