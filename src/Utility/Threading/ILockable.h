#pragma once

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace Threading {

// Something a thread can lock and unlock. The public lock()/unlock() pair is what
// boost's lock concepts expect, so boost::condition_variable_any and boost's lock
// guards work with any lockable of the system.
class ILockable : private boost::noncopyable
{
public:
    virtual ~ILockable() = default;

    // Blocks until the calling thread holds the lock, or throws without holding it.
    void lock() { LockImpl(); }

    // Releases a lock that the calling thread holds.
    void unlock() { UnlockImpl(); }

private:
    virtual void LockImpl() = 0;
    virtual void UnlockImpl() = 0;
};

} // namespace Threading
} // namespace Tavrin
