#pragma once

#include "Utility/Threading/ILockable.h"
#include "Utility/Lifetime/Singleton.h"
#include "Utility/Exceptions/SourceLocation.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tavrin {
namespace Utility {

// The hierarchical locks that one thread holds, oldest first. Each thread reads
// and writes only its own stack, so the order check itself needs no lock.
//
// Every lock of the system passes here, so the common case is kept to a few
// instructions: the entries live in the object itself until the nesting gets
// unusually deep, and a sentinel entry below the oldest one, higher than any
// level, lets the order test and the release compare against the newest entry
// without first asking whether there is one.
class ThreadLockStack : public ThreadLocalSingleton<ThreadLockStack, CreationPolicyNew<ThreadLockStack>>
{
public:
    ThreadLockStack();
    ~ThreadLockStack() override;

    // Tests level against the most recent held lock (it must be lower; with
    // allowEqual an equal level passes too), then locks lockable, which may
    // block, and records it. On a violation throws RuntimeException and leaves
    // both the lockable and the stack untouched. location must outlive the lock.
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
        // 64-bit so that level - 1 cannot overflow at the bottom of the range,
        // and so that the sentinel stands above every level.
        const std::int64_t tested = allowEqual ? std::int64_t(level) - 1 : std::int64_t(level);
        if (!(tested < m_top->level))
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
    // (after CheckOrder passed; it throws only when the storage cannot grow);
    // Forget drops the entry of a lock about to be released, and throws,
    // forgetting nothing, when the thread does not hold it.
    void Record(Threading::ILockable& lockable, int level, const Core::SourceLocation& location)
    {
        if (m_top == m_last)
            Grow();
        ++m_top;
        m_top->level = level;
        m_top->location = &location;
        m_top->lockable = &lockable;
    }

    void Forget(Threading::ILockable& lockable, const Core::SourceLocation& location)
    {
        // The sentinel holds no lockable, so an empty stack never matches.
        if (m_top->lockable == &lockable)
            --m_top;
        else
            ForgetOutOfOrder(lockable, location);
    }

    // How many hierarchical locks the calling thread holds.
    std::size_t GetHeldCount() const { return static_cast<std::size_t>(m_top - m_base); }

    // Whether the calling thread holds lockable: for owners that check, in debug
    // builds, that they call out of a path without their own lock.
    bool Holds(const Threading::ILockable& lockable) const
    {
        for (const Entry* entry = m_top; entry > m_base; --entry)
            if (entry->lockable == &lockable)
                return true;
        return false;
    }

private:
    struct Entry
    {
        std::int64_t level;
        const Core::SourceLocation* location;
        const Threading::ILockable* lockable;
    };

    // Slots in the object itself, the sentinel included.
    static constexpr std::size_t InlineCapacity = 16;

    [[noreturn]] void ThrowViolation(int level, const Core::SourceLocation& location) const;
    void ForgetOutOfOrder(Threading::ILockable& lockable, const Core::SourceLocation& location);
    void Grow();

    Entry* m_base;   // the sentinel; the oldest held lock is m_base[1]
    Entry* m_top;    // the newest held lock, or m_base when none is held
    Entry* m_last;   // the last slot of the storage
    std::unique_ptr<Entry[]> m_overflow;
    Entry m_inline[InlineCapacity];
};

} // namespace Utility
} // namespace Tavrin
