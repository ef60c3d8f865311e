#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <boost/function.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <sys/types.h>

namespace Tavrin {
namespace Threading {
class AttachedThread;
}

namespace Process {

// Goes on watching children whose owner dropped them while they ran, so that they
// leave no zombie behind and their end still reaches whoever asked for it. One
// thread, started at the first adoption, polls the adopted children every 100 ms
// while there are any and waits for the next one when none is left.
class ChildReaper
    : public Utility::Singleton<ChildReaper, Utility::CreationPolicyNew<ChildReaper>,
                                Utility::LifetimePolicyAtExit<ChildReaper>>
{
public:
    // One non-blocking look at an adopted child: true once the child has been reaped
    // (and its end reported), or is no child of ours. Called on the reaper's thread,
    // outside its lock; what it holds is released there too.
    typedef boost::function<bool()> Poll;

    // Also makes the process-wide I/O service, so that it outlives the reaper: the
    // adopted watches post their reports to it.
    ChildReaper();
    ~ChildReaper() override;

    // Takes over the reaping of a child of this process that has not been reaped
    // yet; its end goes unreported.
    void Adopt(pid_t pid);

    // Takes over a child's watch: poll is called until it answers true.
    void Adopt(const Poll& poll);

    // How many adopted children have not ended yet.
    std::size_t GetPendingCount() const;

private:
    void Run();

    // A leaf lock: nothing else is locked while it is held.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::uint64_t, Poll> m_children;
    std::uint64_t m_nextKey = 0;
    bool m_stop = false;
    std::unique_ptr<Threading::AttachedThread> m_thread;
};

} // namespace Process
} // namespace Tavrin
