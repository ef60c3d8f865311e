#pragma once

#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ILockable.h"
#include "Utility/Threading/ThreadLockStack.h"

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace Threading {

// Holds a lockable for the length of a scope: locks it on construction (and
// propagates the lock's exception, holding nothing), unlocks it on destruction.
class ScopedLock : private boost::noncopyable
{
public:
    explicit ScopedLock(ILockable& lockable) : m_lockable(&lockable), m_stack(nullptr) { lockable.lock(); }

    // Almost every critical section guards a hierarchical mutex: lock it without
    // the virtual call, and look the thread's lock stack up once for both halves
    // (a scope begins and ends on the same thread).
    explicit ScopedLock(Utility::HierarchicalMutex& mutex)
        : m_lockable(&mutex), m_stack(Utility::ThreadLockStack::Instance())
    {
        mutex.Lock(*m_stack);
    }

    ~ScopedLock()
    {
        if (m_stack != nullptr)
            static_cast<Utility::HierarchicalMutex*>(m_lockable)->Unlock(*m_stack);
        else
            m_lockable->unlock();
    }

private:
    ILockable* const m_lockable;
    // Set only when m_lockable is a HierarchicalMutex.
    Utility::ThreadLockStack* const m_stack;
};

} // namespace Threading
} // namespace Tavrin
