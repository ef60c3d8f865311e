#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include <memory>

namespace boost {
class thread;
}

namespace Tavrin {
namespace Threading {

// A thread whose owner waits for it: the destructor joins the thread if it is
// still joinable, so the owner's destruction ends after the thread's body.
class AttachedThread : private boost::noncopyable
{
public:
    // Starts a thread that runs body.
    explicit AttachedThread(const boost::function<void()>& body);
    ~AttachedThread();

    // Waits for the thread to end; does nothing when it was already joined.
    void Join();

    // Whether the calling thread is this thread.
    bool IsCurrentThread() const;

private:
    std::unique_ptr<boost::thread> m_thread;
};

} // namespace Threading
} // namespace Tavrin
