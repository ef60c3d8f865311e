#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <sys/types.h>

namespace Tavrin {
namespace Threading {
class AttachedThread;
}

namespace Process {

// Reaps children that nobody watches any more (their owner dropped them while they
// ran), so that they leave no zombie behind when they end. One thread polls the
// adopted children every 100 ms while there are any and ends when none is left.
class ChildReaper
    : public Utility::Singleton<ChildReaper, Utility::CreationPolicyNew<ChildReaper>,
                                Utility::LifetimePolicyAtExit<ChildReaper>>
{
public:
    ChildReaper();
    ~ChildReaper() override;

    // Takes over the reaping of a child of this process that has not been reaped yet.
    void Adopt(pid_t pid);

    // How many adopted children have not ended yet.
    std::size_t GetPendingCount() const;

private:
    void Run();

    // A leaf lock: nothing else is locked while it is held.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<pid_t> m_children;
    bool m_running = false;
    bool m_stop = false;
    std::unique_ptr<Threading::AttachedThread> m_thread;
};

} // namespace Process
} // namespace Tavrin
