/*
 * Keeps one list entry per Enter, so a thread that entered twice stays listed until its second
 * Leave, and a waiter tests the list again after each wake-up.
 */
#include "Utility/Threading/CallersInside.h"

#include <algorithm>

namespace Tavrin {
namespace Threading {

void CallersInside::Enter()
{
    m_threads.push_back(std::this_thread::get_id());
}

void CallersInside::Leave()
{
    const auto it = std::find(m_threads.begin(), m_threads.end(), std::this_thread::get_id());
    if (it != m_threads.end())
        m_threads.erase(it);
    m_left.NotifyAll();
}

void CallersInside::WaitForOthers(ILockable& lockable)
{
    const std::thread::id self = std::this_thread::get_id();
    // An empty list, or one with only the caller's own entries, ends the loop without waiting.
    while (std::any_of(m_threads.begin(), m_threads.end(), [self](const std::thread::id& id) { return id != self; }))
        m_left.Wait(lockable);
}

} // namespace Threading
} // namespace Tavrin
