#pragma once

#include "Utility/Threading/ILockable.h"
#include "Utility/Lifetime/Singleton.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Utility {

// The hierarchical locks that one thread holds, oldest first. Each thread reads
// and writes only its own stack, so the order check itself needs no lock.
class ThreadLockStack : public ThreadLocalSingleton<ThreadLockStack, CreationPolicyNew<ThreadLockStack>>
{
public:
    ThreadLockStack();
    ~ThreadLockStack() override;

    // Tests level against the most recent held lock (it must be lower; with
    // allowEqual an equal level passes too), then locks lockable, which may
    // block, and records it. On a violation throws RuntimeException and leaves
    // both the lockable and the stack untouched. location must outlive the lock.
    // Inline, like Unlock: every hierarchical lock of the system passes here.
    void Lock(Threading::ILockable& lockable, int level, bool allowEqual, const Core::SourceLocation& location)
    {
        CheckOrder(level, allowEqual, location);
        lockable.lock();
        try
        {
            Record(lockable, level, location);
        }
        catch (...)
        {
            lockable.unlock();
            throw;
        }
    }

    // The order test of Lock alone: throws the violation that Lock would throw,
    // and locks and records nothing either way.
    void CheckOrder(int level, bool allowEqual, const Core::SourceLocation& location) const
    {
        if (m_held.empty())
            return;
        // 64-bit so that level - 1 cannot overflow at the bottom of the range.
        const std::int64_t tested = allowEqual ? std::int64_t(level) - 1 : std::int64_t(level);
        if (!(tested < m_held.back().level))
            ThrowViolation(level, location);
    }

    // Forgets lockable's entry and unlocks it. Locks are normally released in the
    // reverse order of their locking; one released out of that order loses its
    // own entry (not the newest one), so the stack keeps describing exactly the
    // locks still held. Unlocking a lockable that this thread does not hold is a
    // programming error: it throws RuntimeException and unlocks nothing.
    void Unlock(Threading::ILockable& lockable, int, bool, const Core::SourceLocation& location)
    {
        Forget(lockable, location);
        lockable.unlock();
    }

    // The two halves of the bookkeeping, for a lock that takes its platform mutex
    // itself (HierarchicalMutex): Record appends the entry of a lock just taken
    // (after CheckOrder passed); Forget drops the entry of a lock about to be
    // released, and throws, forgetting nothing, when the thread does not hold it.
    void Record(Threading::ILockable& lockable, int level, const Core::SourceLocation& location)
    {
        m_held.push_back(Entry{level, &location, &lockable});
    }

    void Forget(Threading::ILockable& lockable, const Core::SourceLocation& location)
    {
        if (!m_held.empty() && m_held.back().lockable == &lockable)
            m_held.pop_back();
        else
            ForgetOutOfOrder(lockable, location);
    }

    // How many hierarchical locks the calling thread holds.
    std::size_t GetHeldCount() const { return m_held.size(); }

private:
    struct Entry
    {
        int level;
        const Core::SourceLocation* location;
        Threading::ILockable* lockable;
    };

    [[noreturn]] void ThrowViolation(int level, const Core::SourceLocation& location) const;
    void ForgetOutOfOrder(Threading::ILockable& lockable, const Core::SourceLocation& location);

    std::vector<Entry> m_held;
};

} // namespace Utility
} // namespace Tavrin
