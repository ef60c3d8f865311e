#include "Process/ChildReaper.h"

#include "IO/IOServiceSingleton.h"
#include "Utility/Threading/AttachedThread.h"

#include <boost/bind/bind.hpp>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include <sys/wait.h>

namespace Tavrin {
namespace Process {
namespace {

const std::chrono::milliseconds PollInterval(100);

bool Reap(pid_t pid)
{
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    // Anything but "still running" ends our interest: reaped now, or not ours to
    // reap (ECHILD).
    return result != 0;
}

} // namespace

ChildReaper::ChildReaper()
{
    // Made before us, so destroyed after us at exit.
    IO::IOServiceSingleton::Instance();
}

ChildReaper::~ChildReaper()
{
    std::unique_ptr<Threading::AttachedThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    // Joins the thread; children still running are reparented when we exit.
    thread.reset();
}

void ChildReaper::Adopt(pid_t pid)
{
    Adopt(Poll(boost::bind(&Reap, pid)));
}

void ChildReaper::Adopt(const Poll& poll)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_children.emplace(m_nextKey++, poll);
        // The thread stays once started: joining one here could wait for a watch's
        // release, which may drop a process handle and wait in turn for its watcher,
        // the very thread that may be adopting.
        if (!m_thread && !m_stop)
            m_thread.reset(new Threading::AttachedThread(boost::bind(&ChildReaper::Run, this)));
    }
    m_wake.notify_all();
}

std::size_t ChildReaper::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_children.size();
}

void ChildReaper::Run()
{
    bool polled = false;
    for (;;)
    {
        std::vector<std::pair<std::uint64_t, Poll>> polls;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (polled && !m_children.empty())
                m_wake.wait_for(lock, PollInterval, [this] { return m_stop; });
            m_wake.wait(lock, [this] { return m_stop || !m_children.empty(); });
            if (m_stop)
                return;
            polls.assign(m_children.begin(), m_children.end());
        }
        std::vector<std::uint64_t> ended;
        for (const auto& child : polls)
        {
            if (child.second())
                ended.push_back(child.first);
        }
        std::vector<Poll> released;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const std::uint64_t key : ended)
            {
                const auto child = m_children.find(key);
                released.push_back(std::move(child->second));
                m_children.erase(child);
            }
        }
        // Released outside the lock, before the next wait: a watch holds the I/O
        // service's work, and its end may end a handler and whatever that held.
        released.clear();
        polls.clear();
        polled = true;
    }
}

} // namespace Process
} // namespace Tavrin
