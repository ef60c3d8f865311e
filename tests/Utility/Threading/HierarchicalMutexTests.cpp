/*
 * Checks that a thread may lock a HierarchicalMutex only at a level below that of the lock it took
 * last among those it still holds. ThreadLockStack keeps an entry for each such lock of a thread;
 * lock() is checked against the entries and unlock() removes its own. ViolationLocking probes a
 * mutex and undoes a successful lock, and HeldCount reads the number of entries, so tests can see
 * both what was refused and what is still on the stack. Locks taken through ScopedLock, through
 * ILockable or by the stack itself follow one rule.
 */
#include "Utility/Threading/HierarchicalMutex.h"

#include "Utility/Threading/ConditionVariable.h"
#include "Utility/Threading/Mutex.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Threading/ThreadLockStack.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using Tavrin::Threading::ScopedLock;
using Tavrin::Utility::HierarchicalMutex;
using Tavrin::Utility::RuntimeException;
using Tavrin::Utility::ThreadLockStack;

namespace {

// Builds one line in the form the violation message uses, such as file:12 (5) for level 5, so
// tests can compare the whole message.
std::string Describe(const HierarchicalMutex& mutex)
{
    return std::string(mutex.GetLocation().file) + ":" + std::to_string(mutex.GetLocation().line) + " (" +
           std::to_string(mutex.GetLevel()) + ")";
}

// The message of the violation that locking `mutex` raises, or "" when it locks.
std::string ViolationLocking(HierarchicalMutex& mutex)
{
    try
    {
        mutex.lock();
    }
    catch (const RuntimeException& exception)
    {
        const std::string* message = boost::get_error_info<Tavrin::Utility::TagErrorMessage>(exception);
        // A violation without a message must not return "", which means that the lock was taken.
        return message != nullptr ? *message : "<no message>";
    }
    // Undoes the lock, so a probe leaves the stack as it was whether the mutex was taken or
    // refused.
    mutex.unlock();
    return "";
}

std::size_t HeldCount()
{
    // Counts the locks of the calling thread, so it has to be called on the thread under test.
    return ThreadLockStack::Instance()->GetHeldCount();
}

struct OrderCase
{
    // Also becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<int> held; // locked in this order
    int requested;
    bool allowed;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HierarchicalMutexOrder : public testing::TestWithParam<OrderCase>
{
};

} // namespace

TEST_P(HierarchicalMutexOrder, AllowsOnlyLevelsBelowTheLastHeldLock)
{
    const OrderCase& c = GetParam();
    // Held by pointer so that the mutexes stay in place as the vector grows. Declared before
    // locks, so the locks are released while their mutexes still exist.
    std::vector<std::unique_ptr<HierarchicalMutex>> held;
    std::vector<std::unique_ptr<ScopedLock>> locks;
    for (int level : c.held)
    {
        held.push_back(std::make_unique<HierarchicalMutex>(TAVRIN_SOURCE_LOCATION, level));
        // This takes real locks, so the levels in held must themselves go down, or the setup
        // throws.
        locks.push_back(std::make_unique<ScopedLock>(*held.back()));
    }
    HierarchicalMutex requested(TAVRIN_SOURCE_LOCATION, c.requested);

    const std::string violation = ViolationLocking(requested);
    EXPECT_EQ(violation.empty(), c.allowed) << violation;
    // The count is the same for both outcomes: a refused lock adds nothing, and a granted one was
    // released by the probe.
    EXPECT_EQ(HeldCount(), c.held.size());
}

// The rule is strictly below, so an equal level is refused. The last case holds -2147483647 and
// asks for -2147483648, the lowest 32-bit int, which is still allowed. It is spelled as a
// difference because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Levels, HierarchicalMutexOrder,
    testing::Values(
        OrderCase{"NoLockHeld", {}, Tavrin::Utility::ApplicationLockLevel(0), true},
        OrderCase{"EndpointThenNet", {Tavrin::Endpoint::EndpointLockLevel(1)}, Tavrin::Net::NetLockLevel(0), true},
        OrderCase{"NetThenEndpoint", {Tavrin::Net::NetLockLevel(0)}, Tavrin::Endpoint::EndpointLockLevel(1), false},
        OrderCase{"EqualLevel", {Tavrin::Utility::IOLockLevel(3)}, Tavrin::Utility::IOLockLevel(3), false},
        OrderCase{"LeafThenLeaf", {0}, 0, false},
        OrderCase{"LeafThenAnyHigher", {0}, Tavrin::Process::ProcessLockLevel(0), false},
        OrderCase{"LeafThenNegative", {0}, -1, true},
        OrderCase{"OnlyTheLastHeldCounts",
                  {Tavrin::Utility::ApplicationLockLevel(0), Tavrin::Endpoint::EndpointLockLevel(0)},
                  Tavrin::Endpoint::EndpointLockLevel(5000000), false},
        OrderCase{"BottomOfTheRange", {-2147483647 - 1 + 1}, -2147483647 - 1, true}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(HierarchicalMutex, ViolationListsTheHeldLocksNewestFirst)
{
    HierarchicalMutex application(TAVRIN_SOURCE_LOCATION, Tavrin::Utility::ApplicationLockLevel(0));
    HierarchicalMutex endpoint(TAVRIN_SOURCE_LOCATION, Tavrin::Endpoint::EndpointLockLevel(0));
    HierarchicalMutex requested(TAVRIN_SOURCE_LOCATION, 95000000);
    ScopedLock first(application);
    ScopedLock second(endpoint);

    EXPECT_EQ(ViolationLocking(requested), "Lock Hierarchy Violation locking " + Describe(requested) +
                                               ", locks held:\n" + Describe(endpoint) + "\n" +
                                               Describe(application) + "\n");
}

TEST(HierarchicalMutex, ViolationIsARuntimeExceptionThrownByTheCheck)
{
    HierarchicalMutex low(TAVRIN_SOURCE_LOCATION, 1);
    HierarchicalMutex high(TAVRIN_SOURCE_LOCATION, 2);
    ScopedLock held(low);
    try
    {
        ScopedLock refused(high);
        FAIL() << "no violation";
    }
    catch (const RuntimeException& exception)
    {
        const std::string text = exception.what();
        EXPECT_NE(text.find("ThreadLockStack.cpp("), std::string::npos) << text;
        EXPECT_NE(text.find("Dynamic exception type: Tavrin::Utility::RuntimeException\n"
                            "Lock Hierarchy Violation locking "),
                  std::string::npos)
            << text;
    }
}

TEST(HierarchicalMutex, RefusedLockLeavesNoEntryAndCanBeTakenAfterRelease)
{
    HierarchicalMutex outer(TAVRIN_SOURCE_LOCATION, 5);
    HierarchicalMutex same(TAVRIN_SOURCE_LOCATION, 5);
    {
        ScopedLock held(outer);
        EXPECT_FALSE(ViolationLocking(same).empty());
        EXPECT_EQ(HeldCount(), 1u);
    }
    EXPECT_EQ(HeldCount(), 0u);
    // Would fail or hang if the refused attempt had left an entry or the mutex itself locked.
    EXPECT_EQ(ViolationLocking(same), "");
}

TEST(HierarchicalMutex, RelockingTheSameMutexIsAViolationNotADeadlock)
{
    HierarchicalMutex mutex(TAVRIN_SOURCE_LOCATION, 7);
    ScopedLock held(mutex);
    // 7 is not below 7, so the check refuses before the thread waits for itself.
    EXPECT_FALSE(ViolationLocking(mutex).empty());
}

// Regression: unlocking out of order used to drop the newest entry, so the stack
// went on describing the lock just released and forgot one still held.
TEST(HierarchicalMutex, UnlockOutOfOrderForgetsOnlyThatLock)
{
    HierarchicalMutex top(TAVRIN_SOURCE_LOCATION, 30);
    HierarchicalMutex middle(TAVRIN_SOURCE_LOCATION, 20);
    HierarchicalMutex bottom(TAVRIN_SOURCE_LOCATION, 10);
    HierarchicalMutex between(TAVRIN_SOURCE_LOCATION, 15);
    top.lock();
    middle.lock();
    bottom.lock();
    // Leaves 30 and 10 held. 15 is then refused because it is above 10; had the newest entry been
    // dropped instead, 20 would be on top and 15 would pass.
    middle.unlock();

    EXPECT_EQ(HeldCount(), 2u);
    // Still ordered against bottom, the newest lock held.
    EXPECT_EQ(ViolationLocking(between), "Lock Hierarchy Violation locking " + Describe(between) +
                                             ", locks held:\n" + Describe(bottom) + "\n" + Describe(top) + "\n");
    bottom.unlock();
    EXPECT_EQ(ViolationLocking(between), "");
    top.unlock();
    EXPECT_EQ(HeldCount(), 0u);
}

TEST(HierarchicalMutex, UnlockingAMutexNotHeldThrowsAndUnlocksNothing)
{
    HierarchicalMutex held(TAVRIN_SOURCE_LOCATION, 10);
    HierarchicalMutex other(TAVRIN_SOURCE_LOCATION, 5);
    ScopedLock lock(held);
    EXPECT_THROW(other.unlock(), RuntimeException);
    EXPECT_EQ(HeldCount(), 1u);
}

TEST(HierarchicalMutex, EachThreadIsCheckedAgainstItsOwnLocks)
{
    HierarchicalMutex low(TAVRIN_SOURCE_LOCATION, 1);
    HierarchicalMutex high(TAVRIN_SOURCE_LOCATION, 2);
    ScopedLock held(low);
    // A start value that fails the check if the thread never sets it.
    std::string violation = "not run";
    // On this thread level 2 would be refused after level 1; the new thread holds nothing, so it
    // may lock.
    std::thread other([&] { violation = ViolationLocking(high); });
    other.join();
    EXPECT_EQ(violation, "");
}

// Any held lock answers, not only the newest, and only on the thread that holds it.
TEST(HierarchicalMutex, ThreadLockStackTellsWhichLocksTheThreadHolds)
{
    HierarchicalMutex top(TAVRIN_SOURCE_LOCATION, 30);
    HierarchicalMutex bottom(TAVRIN_SOURCE_LOCATION, 10);
    HierarchicalMutex free(TAVRIN_SOURCE_LOCATION, 5);
    ScopedLock first(top);
    ScopedLock second(bottom);
    const ThreadLockStack& stack = *ThreadLockStack::Instance();
    EXPECT_TRUE(stack.Holds(top));
    EXPECT_TRUE(stack.Holds(bottom));
    EXPECT_FALSE(stack.Holds(free));
    bool elsewhere = true;
    std::thread other([&] { elsewhere = ThreadLockStack::Instance()->Holds(top); });
    other.join();
    EXPECT_FALSE(elsewhere);
}

TEST(HierarchicalMutex, ExcludesOtherThreads)
{
    HierarchicalMutex mutex(TAVRIN_SOURCE_LOCATION, Tavrin::Utility::IOLockLevel(0));
    // Not atomic: the mutex alone protects it, and a lost update would leave less than 4 * 2000 =
    // 8000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
            {
                ScopedLock lock(mutex);
                ++counter;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8000);
}

TEST(HierarchicalMutex, ConditionWaitRelocksTheOnlyHeldLock)
{
    HierarchicalMutex mutex(TAVRIN_SOURCE_LOCATION, 3);
    Tavrin::Threading::ConditionVariable condition;
    bool ready = false;
    std::thread notifier([&] {
        ScopedLock lock(mutex);
        ready = true;
        condition.NotifyOne();
    });
    {
        ScopedLock lock(mutex);
        // Tests ready under the lock, since the notifier may have run first and a wait can also
        // end without a notify.
        while (!ready)
            condition.Wait(mutex);
        EXPECT_EQ(HeldCount(), 1u);
    }
    notifier.join();
    EXPECT_EQ(HeldCount(), 0u);
}

// Nesting deeper than the stack's own slots moves the entries to the heap; the
// order, the violation text and out-of-order release must not notice.
TEST(HierarchicalMutex, DeepNestingKeepsEveryEntry)
{
    // Levels run from 1000 down to 961, each below the one before, so all 40 can be locked.
    constexpr int depth = 40;
    std::vector<std::unique_ptr<HierarchicalMutex>> mutexes;
    for (int i = 0; i < depth; ++i)
        mutexes.push_back(std::make_unique<HierarchicalMutex>(TAVRIN_SOURCE_LOCATION, 1000 - i));
    for (const auto& mutex : mutexes)
        mutex->lock();
    EXPECT_EQ(HeldCount(), std::size_t(depth));

    HierarchicalMutex requested(TAVRIN_SOURCE_LOCATION, 2000);
    std::string expected = "Lock Hierarchy Violation locking " + Describe(requested) + ", locks held:\n";
    for (int i = depth - 1; i >= 0; --i)
        expected += Describe(*mutexes[i]) + "\n";
    EXPECT_EQ(ViolationLocking(requested), expected);

    // Takes level 997 out of the middle; the other 39 entries are then released newest first.
    mutexes[3]->unlock();
    EXPECT_EQ(HeldCount(), std::size_t(depth - 1));
    for (int i = depth - 1; i >= 0; --i)
        if (i != 3)
            mutexes[i]->unlock();
    EXPECT_EQ(HeldCount(), 0u);
    EXPECT_EQ(ViolationLocking(requested), "");
}

// ScopedLock takes a hierarchical mutex directly and anything else through
// ILockable; both paths keep one and the same stack.
TEST(HierarchicalMutex, LockingThroughTheInterfaceIsCheckedAlike)
{
    HierarchicalMutex low(TAVRIN_SOURCE_LOCATION, 1);
    HierarchicalMutex high(TAVRIN_SOURCE_LOCATION, 2);
    Tavrin::Threading::ILockable& lowLockable = low;
    Tavrin::Threading::ILockable& highLockable = high;
    {
        ScopedLock direct(high);
        ScopedLock erased(lowLockable);
        EXPECT_EQ(HeldCount(), 2u);
    }
    EXPECT_EQ(HeldCount(), 0u);
    ScopedLock direct(low);
    EXPECT_THROW(ScopedLock erased(highLockable), RuntimeException);
    EXPECT_EQ(HeldCount(), 1u);
}

// The stack's own Lock serves lockables without a level of their own.
TEST(HierarchicalMutex, ThreadLockStackOrdersAPlainLockable)
{
    Tavrin::Threading::Mutex plain;
    const Tavrin::Core::SourceLocation location = TAVRIN_SOURCE_LOCATION;
    ThreadLockStack& stack = *ThreadLockStack::Instance();
    stack.Lock(plain, 50, false, location);
    EXPECT_EQ(HeldCount(), 1u);
    // Equal to the plain lock's 50 and so refused, while 49 is below it and allowed.
    HierarchicalMutex above(TAVRIN_SOURCE_LOCATION, 50);
    HierarchicalMutex below(TAVRIN_SOURCE_LOCATION, 49);
    EXPECT_FALSE(ViolationLocking(above).empty());
    EXPECT_EQ(ViolationLocking(below), "");
    // Released through the stack, as a plain unlock would leave the entry behind.
    stack.Unlock(plain, 50, false, location);
    EXPECT_EQ(HeldCount(), 0u);
}
