/*
 * Locks two mutexes on one thread in both orders: going from the higher level to the lower is
 * allowed, the reverse throws.
 */
#include "Utility/HierarchicalMutex.h"

#include "Utility/ScopedLock.h"
#include "Utility/TracedException.h"

#include <gtest/gtest.h>

using Tavrin::Threading::ScopedLock;
using Tavrin::Utility::HierarchicalMutex;

TEST(HierarchicalMutex, HigherThenLowerLevelLocks)
{
    HierarchicalMutex outer(TAVRIN_SOURCE_LOCATION, Tavrin::Endpoint::EndpointLockLevel(1));
    HierarchicalMutex inner(TAVRIN_SOURCE_LOCATION, Tavrin::Net::NetLockLevel(0));
    // There is no explicit check: an exception from either lock would fail the test.
    ScopedLock a(outer);
    ScopedLock b(inner);
}

TEST(HierarchicalMutex, LowerThenHigherLevelThrows)
{
    HierarchicalMutex outer(TAVRIN_SOURCE_LOCATION, Tavrin::Endpoint::EndpointLockLevel(1));
    HierarchicalMutex inner(TAVRIN_SOURCE_LOCATION, Tavrin::Net::NetLockLevel(0));
    ScopedLock b(inner);
    // The lower-level lock is still held here, which is what makes this one illegal.
    EXPECT_THROW(ScopedLock a(outer), Tavrin::Utility::RuntimeException);
}
