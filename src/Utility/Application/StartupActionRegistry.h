#pragma once

#include "Utility/Threading/Mutex.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/function.hpp>

#include <deque>
#include <string>

namespace Tavrin {
namespace Utility {

// Actions that the application runner calls, front to back with the
// application's name, before the application initialises (start-up) and after it
// has run (shutdown). Thread-safe; the runner works on copies of the queues, so
// an action may itself add actions (they run the next time).
class StartupActionRegistry
    : public Singleton<StartupActionRegistry, CreationPolicyNew<StartupActionRegistry>,
                       LifetimePolicyAtExit<StartupActionRegistry>>
{
public:
    typedef boost::function<void(const std::string& applicationName)> Action;
    typedef std::deque<Action> ActionQueue;

    StartupActionRegistry();
    ~StartupActionRegistry() override;

    void AddStartupAction(const Action& action);
    void AddShutdownAction(const Action& action);

    ActionQueue GetStartupActions() const;
    ActionQueue GetShutdownActions() const;

private:
    mutable Threading::Mutex m_mutex;
    ActionQueue m_startupActions;
    ActionQueue m_shutdownActions;
};

} // namespace Utility
} // namespace Tavrin
