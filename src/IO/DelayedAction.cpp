/*
 * Runs a callback when a timer set to the given delay completes without error. Create is the entry
 * point: it builds the object, arms its timer and hands the caller the owning reference.
 */
#include "IO/DelayedAction.h"

#include "IO/ManagedTimer.h"
#include "Utility/Lifetime/WeakMethod.h"

namespace Tavrin {
namespace IO {

boost::shared_ptr<DelayedAction> DelayedAction::Create(IO::io_service& service,
                                                       const Chrono::steady_clock::duration& delay,
                                                       const boost::function<void()>& action)
{
    // Arming waits until the shared pointer exists, because the weak callback needs an owned
    // object to refer to.
    boost::shared_ptr<DelayedAction> delayed(new DelayedAction(service, action));
    delayed->Start(delay);
    return delayed;
}

DelayedAction::DelayedAction(IO::io_service& service, const boost::function<void()>& action)
    : m_action(action), m_timer(ManagedTimer::Create(service))
{
}

DelayedAction::~DelayedAction() = default;

void DelayedAction::Start(const Chrono::steady_clock::duration& delay)
{
    m_timer->ExpiresFromNow(delay);
    // Held weakly: the holder's reference is the only one that keeps the action armed.
    m_timer->AsyncWait(Utility::MakeWeakMethod(this, &DelayedAction::OnTimer));
}

void DelayedAction::OnTimer(const boost::system::error_code& error)
{
    // A wait that ends in an error drops the action without reporting it.
    if (!error)
        m_action();
}

} // namespace IO
} // namespace Tavrin
