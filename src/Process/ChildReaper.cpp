#include "Process/ChildReaper.h"

#include "Utility/Threading/AttachedThread.h"

#include <boost/bind/bind.hpp>

#include <cerrno>
#include <chrono>

#include <sys/wait.h>

namespace Tavrin {
namespace Process {

ChildReaper::ChildReaper() = default;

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
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children.insert(pid);
    if (m_running || m_stop)
        return;
    // A thread that ran out of children has already left its loop (it cleared
    // m_running under this lock), so joining it here is short.
    m_thread.reset();
    m_running = true;
    m_thread.reset(new Threading::AttachedThread(boost::bind(&ChildReaper::Run, this)));
}

std::size_t ChildReaper::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_children.size();
}

void ChildReaper::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop)
    {
        for (auto it = m_children.begin(); it != m_children.end();)
        {
            int status = 0;
            pid_t result;
            do
                result = ::waitpid(*it, &status, WNOHANG);
            while (result < 0 && errno == EINTR);
            // Anything but "still running" ends our interest: reaped now, or not
            // ours to reap (ECHILD).
            if (result != 0)
                it = m_children.erase(it);
            else
                ++it;
        }
        if (m_children.empty())
            break;
        m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; });
    }
    m_running = false;
}

} // namespace Process
} // namespace Tavrin
