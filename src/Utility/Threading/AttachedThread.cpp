#include "Utility/Threading/AttachedThread.h"

#include <boost/thread/thread.hpp>

namespace Tavrin {
namespace Threading {

AttachedThread::AttachedThread(const boost::function<void()>& body) : m_thread(new boost::thread(body)) {}

AttachedThread::~AttachedThread()
{
    if (!m_thread->joinable())
        return;
    // A thread cannot join itself (boost throws, and a destructor cannot report
    // it). When the last owner goes away on the thread itself, the thread is
    // about to end anyway: let it finish detached.
    if (IsCurrentThread())
        m_thread->detach();
    else
        m_thread->join();
}

void AttachedThread::Join()
{
    if (m_thread->joinable())
        m_thread->join();
}

bool AttachedThread::IsCurrentThread() const
{
    return m_thread->get_id() == boost::this_thread::get_id();
}

} // namespace Threading
} // namespace Tavrin
