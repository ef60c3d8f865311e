/*
 * Covers a slot that refers weakly to an owner and one of its methods, and whose Lock() hands out
 * a callable function or an empty one. The locked function, not the slot, keeps the owner alive.
 */
#include "Utility/Lifetime/WeakMethodPtr.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::WeakMethodPtr;

namespace {

typedef WeakMethodPtr<boost::function<std::string(const std::string&)>> Slot;

struct Component
{
    std::string Handle(const std::string& request) { return "handled " + request; }
};

} // namespace

TEST(WeakMethodPtr, LockCallsTheOwnersMethod)
{
    const boost::shared_ptr<Component> owner = boost::make_shared<Component>();
    const Slot slot = Slot::Create(owner, &Component::Handle);
    const Slot::Function function = slot.Lock();
    // Stops the test here on failure, because calling an empty boost::function throws.
    ASSERT_FALSE(function.empty());
    EXPECT_EQ(function("ping"), "handled ping");
}

TEST(WeakMethodPtr, LockedFunctionKeepsTheOwnerAliveAndLockAfterItsEndIsEmpty)
{
    boost::shared_ptr<Component> owner = boost::make_shared<Component>();
    const boost::weak_ptr<Component> watch = owner;
    const Slot slot = Slot::Create(owner, &Component::Handle);

    Slot::Function locked = slot.Lock();
    owner.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(locked("late"), "handled late");
    // The locked function holds the last reference since owner.reset(), so clearing it destroys
    // the Component.
    locked.clear();
    EXPECT_TRUE(watch.expired());

    EXPECT_TRUE(slot.IsExpired());
    EXPECT_TRUE(slot.Lock().empty());
}

TEST(WeakMethodPtr, EmptyAndResetSlotsLockEmpty)
{
    EXPECT_TRUE(Slot().Lock().empty());
    const boost::shared_ptr<Component> owner = boost::make_shared<Component>();
    Slot slot = Slot::Create(owner, &Component::Handle);
    // The owner is still alive, so the empty function below comes from Reset() and not from
    // expiry.
    slot.Reset();
    EXPECT_TRUE(slot.Lock().empty());
}
