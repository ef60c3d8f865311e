#include "Utility/Threading/ThreadLockStack.h"

#include "Utility/Exceptions/TracedException.h"

#include <iterator>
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
{
    // Deep nesting is rare; this keeps the common case free of reallocation.
    m_held.reserve(8);
}

ThreadLockStack::~ThreadLockStack() = default;

void ThreadLockStack::ForgetOutOfOrder(Threading::ILockable& lockable, const Core::SourceLocation& location)
{
    // The newest entry is not lockable's (Forget took that case): look further down.
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
    {
        if (it->lockable == &lockable)
        {
            m_held.erase(std::next(it).base());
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
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it)
    {
        AppendDescription(text, it->level, *it->location);
        text += '\n';
    }
    ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, text);
}

} // namespace Utility
} // namespace Tavrin
