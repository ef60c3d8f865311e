#pragma once

#include "Utility/Threading/ILockable.h"

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace Threading {

// Holds a lockable for the length of a scope: locks it on construction (and
// propagates the lock's exception, holding nothing), unlocks it on destruction.
class ScopedLock : private boost::noncopyable
{
public:
    explicit ScopedLock(ILockable& lockable) : m_lockable(lockable) { m_lockable.lock(); }
    ~ScopedLock() { m_lockable.unlock(); }

private:
    ILockable& m_lockable;
};

} // namespace Threading
} // namespace Tavrin
