#pragma once

#include "Utility/Threading/ILockable.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ThreadLockStack.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <pthread.h>

namespace Tavrin {
namespace Utility {

// A mutex with a place in the lock order. A thread may lock it only while the
// last hierarchical mutex it still holds has a higher level; otherwise lock()
// throws a RuntimeException "Lock Hierarchy Violation locking <file>:<line>
// (<level>), locks held:\n" followed by every lock the thread holds, newest first,
// and nothing is locked. The check is made before blocking, so a wrong order is
// reported even when the mutex happens to be free.
//
// The location is the site that builds the mutex (as a rule its owner's
// constructor, TAVRIN_SOURCE_LOCATION); it names the mutex in violation texts.
// Not recursive: locking it again on the same thread is an equal-level violation.
class HierarchicalMutex : public Threading::ILockable
{
public:
    HierarchicalMutex(const Core::SourceLocation& location, int level);
    ~HierarchicalMutex() override;

    int GetLevel() const { return m_level; }
    const Core::SourceLocation& GetLocation() const { return m_location; }

    // Throws the violation that lock() would throw on the calling thread now, and
    // locks nothing: for an owner that keeps this mutex's place in the lock order
    // on a path where another lock already guards the state.
    void CheckOrder() const;

    // The lockable pair without the virtual call, for callers that know the type
    // (ScopedLock); through an ILockable the same code runs behind LockImpl.
    void lock() { Lock(*ThreadLockStack::Instance()); }
    void unlock() { Unlock(*ThreadLockStack::Instance()); }

    // The same with the calling thread's lock stack (ThreadLockStack::Instance())
    // already at hand, for a guard that looks it up once for both halves.
    void Lock(ThreadLockStack& stack)
    {
        stack.CheckOrder(m_level, false, m_location);
        const int result = pthread_mutex_lock(&m_mutex);
        if (result != 0)
            LockAfterFailure(result);
        try
        {
            stack.Record(*this, m_level, m_location);
        }
        catch (...)
        {
            pthread_mutex_unlock(&m_mutex);
            throw;
        }
    }

    void Unlock(ThreadLockStack& stack)
    {
        stack.Forget(*this, m_location);
        pthread_mutex_unlock(&m_mutex);
    }

private:
    void LockImpl() override;
    void UnlockImpl() override;

    // The rare path of Lock: retries an interrupted lock call and throws boost's
    // lock error for any other failure, holding nothing.
    void LockAfterFailure(int result);

    const Core::SourceLocation m_location;
    const int m_level;
    // The platform mutex itself rather than a Threading::Mutex: every lock of the
    // system passes here, and the extra indirection and virtual calls cost as much
    // as the order check. Failures surface as boost's, as with Threading::Mutex.
    pthread_mutex_t m_mutex;
};

} // namespace Utility
} // namespace Tavrin
