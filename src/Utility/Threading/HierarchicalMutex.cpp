/*
 * Holds the construction, the virtual entry points and the failure path of a pthread mutex whose
 * inline Lock and Unlock keep the calling thread's lock stack in step with it.
 */
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/throw_exception.hpp>
#include <boost/thread/exceptions.hpp>

#include <cerrno>

namespace Tavrin {
namespace Utility {

HierarchicalMutex::HierarchicalMutex(const Core::SourceLocation& location, int level)
    : m_location(location), m_level(level)
{
    // When this fails the constructor throws, so the destructor never runs on a mutex that was not
    // initialised.
    const int result = pthread_mutex_init(&m_mutex, nullptr);
    if (result != 0)
        boost::throw_exception(
            boost::thread_resource_error(result, "boost:: mutex constructor failed in pthread_mutex_init"));
}

HierarchicalMutex::~HierarchicalMutex() { pthread_mutex_destroy(&m_mutex); }

void HierarchicalMutex::CheckOrder() const
{
    ThreadLockStack::Instance()->CheckOrder(m_level, false, m_location);
}

// The unqualified lock() is this class's own, which hides ILockable's; calling the base's would
// come back here without end.
void HierarchicalMutex::LockImpl()
{
    lock();
}

void HierarchicalMutex::UnlockImpl()
{
    unlock();
}

// Lock records its stack entry only after this returns, so a throw leaves no entry for a lock that
// is not held.
void HierarchicalMutex::LockAfterFailure(int result)
{
    while (result == EINTR)
        result = pthread_mutex_lock(&m_mutex);
    if (result != 0)
        boost::throw_exception(boost::lock_error(result, "boost: mutex lock failed in pthread_mutex_lock"));
}

} // namespace Utility
} // namespace Tavrin
