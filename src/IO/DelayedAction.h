#pragma once

#include "IO/Chrono.h"
#include "IO/IOService.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace IO {

class ManagedTimer;

// Runs a function once, on a thread of the service, when a delay has passed,
// unless the last reference to the DelayedAction is dropped first. Dropping it is
// the cancel: the action does not run afterwards, also when the timer has
// already expired and its completion is queued but has not yet run. Once the
// completion has begun the action, a drop no longer stops it. No lock is held
// while the action runs. An action cannot be re-armed; make a new one.
class DelayedAction : public boost::enable_shared_from_this<DelayedAction>, private boost::noncopyable
{
public:
    static boost::shared_ptr<DelayedAction> Create(IO::io_service& service, const Chrono::steady_clock::duration& delay,
                                                   const boost::function<void()>& action);

    ~DelayedAction();

private:
    DelayedAction(IO::io_service& service, const boost::function<void()>& action);

    void Start(const Chrono::steady_clock::duration& delay);
    void OnTimer(const boost::system::error_code& error);

    boost::function<void()> m_action;
    boost::shared_ptr<ManagedTimer> m_timer;
};

typedef boost::shared_ptr<DelayedAction> DelayedActionPtr;

} // namespace IO
} // namespace Tavrin
