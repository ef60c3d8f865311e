#pragma once

#include "Utility/Threading/ILockable.h"

#include <boost/noncopyable.hpp>

#include <memory>

namespace boost {
class condition_variable_any;
}

namespace Tavrin {
namespace Threading {

// A condition variable that waits on any lockable of the system.
class ConditionVariable : private boost::noncopyable
{
public:
    ConditionVariable();
    ~ConditionVariable();

    // The caller holds lockable. Releases it through its unlock(), blocks until
    // notified (or woken spuriously: callers test their condition in a loop) and
    // locks it again through its lock() before returning. With a hierarchical
    // mutex the re-lock passes the order check again.
    void Wait(ILockable& lockable);

    void NotifyOne();
    void NotifyAll();

private:
    std::unique_ptr<boost::condition_variable_any> m_condition;
};

} // namespace Threading
} // namespace Tavrin
