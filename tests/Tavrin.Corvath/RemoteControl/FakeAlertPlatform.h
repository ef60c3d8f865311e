#pragma once

// A permission alert platform that answers as a test says: the console's state, a
// failed call or a response, and optionally holds each alert open until the test
// releases it. It records every request and the thread that showed it, and tells
// when each alert thread has ended (everything it held released).

#include "Tavrin.Corvath/RemoteControl/IPermissionAlertPlatform.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeAlertPlatform : public RemoteControl::IPermissionAlertPlatform
{
public:
    Platform::ConsoleUserState console = Platform::ConsoleUserState::User;
    int callResult = 0;
    unsigned long response = 0;
    bool holdOpen = false;

    Platform::ConsoleUserState GetConsoleUser(Platform::ConsoleUser& user, std::string& reason) override
    {
        user.name = "console";
        user.uid = 1000;
        user.display = ":0";
        reason = "a text console";
        return console;
    }

    int DisplayAlert(const Platform::ConsoleUser&, const Platform::AlertRequest& request,
                     unsigned long& answer) override
    {
        // Runs after the thread's body and its locals: the thread has let go of all.
        thread_local std::unique_ptr<ThreadEndNotice> notice;
        notice.reset(new ThreadEndNotice(m_ends));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        m_alertThreads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        if (holdOpen)
            m_changed.wait(lock, [this] { return m_released > 0; });
        if (m_released > 0)
            --m_released;
        answer = response;
        ++m_returned;
        m_changed.notify_all();
        return callResult;
    }

    // Lets one held alert end.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_released;
        m_changed.notify_all();
    }

    // Waits (bounded) until count alerts are open or have been shown.
    bool WaitShown(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_requests.size() >= count; });
    }

    bool WaitReturned(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_returned >= count; });
    }

    // Waits (bounded) until count alert threads have ended.
    bool WaitThreadsEnded(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_ends->mutex);
        return m_ends->changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_ends->count >= count; });
    }

    std::vector<Platform::AlertRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    std::vector<std::thread::id> AlertThreads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alertThreads;
    }

private:
    // Shared with the notices, which may outlive the platform.
    struct ThreadEnds
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
    };

    struct ThreadEndNotice
    {
        explicit ThreadEndNotice(const std::shared_ptr<ThreadEnds>& ends) : ends(ends) {}
        ~ThreadEndNotice()
        {
            std::lock_guard<std::mutex> lock(ends->mutex);
            ++ends->count;
            ends->changed.notify_all();
        }
        const std::shared_ptr<ThreadEnds> ends;
    };

    const std::shared_ptr<ThreadEnds> m_ends = std::make_shared<ThreadEnds>();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Platform::AlertRequest> m_requests;
    std::vector<std::thread::id> m_alertThreads;
    int m_released = 0;
    std::size_t m_returned = 0;
};

} // namespace Testing
} // namespace Tavrin
