/*
 * Passes each call on to a boost condition variable that takes any type with lock() and unlock(),
 * so a wait goes through ILockable's virtual pair.
 */
#include "Utility/Threading/ConditionVariable.h"

#include <boost/thread/condition_variable.hpp>

namespace Tavrin {
namespace Threading {

ConditionVariable::ConditionVariable() : m_condition(new boost::condition_variable_any) {}

// Defined here because unique_ptr needs the complete boost type to delete it.
ConditionVariable::~ConditionVariable() = default;

void ConditionVariable::Wait(ILockable& lockable)
{
    m_condition->wait(lockable);
}

void ConditionVariable::NotifyOne()
{
    m_condition->notify_one();
}

void ConditionVariable::NotifyAll()
{
    m_condition->notify_all();
}

} // namespace Threading
} // namespace Tavrin
