/*
 * Implements the rare paths of a thread's lock stack: growth, release out of order and the
 * violation text. The inline code in the header moves the top pointer and comes here only when the
 * slots run out or a test against the newest entry fails. Base, top and last always point into the
 * same array, either the inline one or the heap one.
 */
#include "Utility/Threading/ThreadLockStack.h"

#include "Utility/Exceptions/TracedException.h"

#include <algorithm>
#include <limits>
#include <string>

namespace Tavrin {
namespace Utility {

namespace {

void AppendDescription(std::string& text, int level, const Core::SourceLocation& location)
{
    text += location.file;
    text += ':';
    text += std::to_string(location.line);
    text += " (";
    text += std::to_string(level);
    text += ')';
}

} // namespace

ThreadLockStack::ThreadLockStack()
    : m_base(m_inline), m_top(m_inline), m_last(m_inline + InlineCapacity - 1), m_inline{}
{
    // With the largest 64-bit value here, the first lock of any int level passes the order test.
    m_base->level = std::numeric_limits<std::int64_t>::max();
}

ThreadLockStack::~ThreadLockStack() = default;

void ThreadLockStack::Grow()
{
    // The first growth turns 16 slots into 32, so 31 locks fit above the sentinel.
    const std::size_t capacity = static_cast<std::size_t>(m_last - m_base) + 1;
    std::unique_ptr<Entry[]> storage(new Entry[capacity * 2]);
    std::copy(m_base, m_last + 1, storage.get());
    // Needs the old base, so it must come before m_base is replaced.
    m_top = storage.get() + (m_top - m_base);
    m_base = storage.get();
    m_last = m_base + capacity * 2 - 1;
    // Frees the previous heap array, if there was one, so it has to follow the copy. A failed
    // allocation above leaves the stack unchanged.
    m_overflow = std::move(storage);
}

void ThreadLockStack::ForgetOutOfOrder(Threading::ILockable& lockable, const Core::SourceLocation& location)
{
    // The newest entry is not lockable's (Forget took that case): look further down.
    for (Entry* entry = m_top - 1; entry > m_base; --entry)
    {
        if (entry->lockable == &lockable)
        {
            // With A, B, C held, releasing A moves B and C down one slot, and the top then drops
            // to C.
            std::copy(entry + 1, m_top + 1, entry);
            --m_top;
            return;
        }
    }
    std::string text = "Unlocking a mutex that this thread does not hold: ";
    text += location.file;
    text += ':';
    text += std::to_string(location.line);
    ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, text);
}

void ThreadLockStack::ThrowViolation(int level, const Core::SourceLocation& location) const
{
    std::string text = "Lock Hierarchy Violation locking ";
    AppendDescription(text, level, location);
    text += ", locks held:\n";
    for (const Entry* entry = m_top; entry > m_base; --entry)
    {
        // The cast loses nothing: entries above the sentinel were stored from an int, and the loop
        // stops before the sentinel.
        AppendDescription(text, static_cast<int>(entry->level), *entry->location);
        text += '\n';
    }
    ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, text);
}

} // namespace Utility
} // namespace Tavrin
