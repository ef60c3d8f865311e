#include "IO/DelayedAction.h"

#include "IO/ManagedTimer.h"

#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace IO {

namespace {

// The timer's completion holds the action weakly: the holder's reference is the
// only one that keeps it armed.
void OnTimerWeak(const boost::weak_ptr<DelayedAction>& target, void (DelayedAction::*method)(const boost::system::error_code&),
                 const boost::system::error_code& error)
{
    if (boost::shared_ptr<DelayedAction> action = target.lock())
        ((*action).*method)(error);
}

} // namespace

boost::shared_ptr<DelayedAction> DelayedAction::Create(IO::io_service& service,
                                                       const Chrono::steady_clock::duration& delay,
                                                       const boost::function<void()>& action)
{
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
    const boost::weak_ptr<DelayedAction> self = shared_from_this();
    m_timer->AsyncWait([self](const boost::system::error_code& error) { OnTimerWeak(self, &DelayedAction::OnTimer, error); });
}

void DelayedAction::OnTimer(const boost::system::error_code& error)
{
    if (!error)
        m_action();
}

} // namespace IO
} // namespace Tavrin
