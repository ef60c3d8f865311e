#pragma once

#include "Utility/Threading/ConditionVariable.h"

#include <boost/noncopyable.hpp>

#include <thread>
#include <vector>

namespace Tavrin {
namespace Threading {

class ILockable;

// The threads inside a call that their owner makes outside its own lock (a completion
// calling its user's handler), so that closing the owner can wait for the ones on
// other threads and never for the closing thread itself (a handler may close its
// owner). Every operation is made with the owner's lock held.
class CallersInside : private boost::noncopyable
{
public:
    // The calling thread is inside from now on.
    void Enter();

    // The calling thread has left; wakes a close that waits for it.
    void Leave();

    // Blocks, with lockable (the owner's lock, held) released meanwhile, until no
    // thread but the caller is inside.
    void WaitForOthers(ILockable& lockable);

private:
    std::vector<std::thread::id> m_threads;
    ConditionVariable m_left;
};

} // namespace Threading
} // namespace Tavrin
