#pragma once

// Shared pieces of the process launching tests: the helper program, a thread that
// runs the process-wide I/O service (where exit reports arrive), a recorder of
// those reports and the log this test process writes.

#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "Process/IProcess.h"
#include "Process/ProcessUnix.h"
#include "Support/ChildProcess.h"
#include "Support/ProcessLogCapture.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

inline boost::filesystem::path ProcessTestChild()
{
    return SiblingExecutable("ProcessTestChild");
}

// Value 0 in the system category: what every successful report and call carries.
inline boost::system::error_code Success()
{
    return boost::system::error_code(0, boost::system::system_category());
}

inline pid_t PidOf(const Process::IProcessPtr& process)
{
    return boost::dynamic_pointer_cast<Process::ProcessUnix>(process)->GetPid();
}

// Every exit report handed to Handler(), in arrival order.
class ExitRecorder
{
public:
    struct Report
    {
        boost::system::error_code error;
        boost::optional<int> code;
    };

    Process::ExitHandler Handler()
    {
        return [this](const boost::system::error_code& error, const boost::optional<int>& code) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back({error, code});
            m_changed.notify_all();
        };
    }

    // The first report; fails the test when none comes in a long while.
    Report WaitForReport()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool arrived =
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return !m_reports.empty(); });
        EXPECT_TRUE(arrived) << "no exit report";
        return arrived ? m_reports.front() : Report{};
    }

    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

// Runs the process-wide I/O service on one thread for the length of a test.
class SingletonServiceThread
{
public:
    SingletonServiceThread() : m_service(IO::IOServiceSingleton::Instance()->GetIOService())
    {
        // An earlier test's thread ran out of work, which leaves the service stopped.
        m_service.restart();
        m_guard.reset(new IO::IOWorkGuard(m_service));
        m_thread = boost::make_shared<IO::IOThread>(m_service);
        m_thread->Start();
    }

    ~SingletonServiceThread()
    {
        m_guard.reset();
        m_thread->Join();
    }

    // Returns once everything posted before this call has run.
    void Drain()
    {
        std::mutex mutex;
        std::condition_variable done;
        bool ran = false;
        m_service.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            ran = true;
            done.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return ran; }));
    }

private:
    IO::io_service& m_service;
    std::unique_ptr<IO::IOWorkGuard> m_guard;
    boost::shared_ptr<IO::IOThread> m_thread;
};

// Whether this test process logged text (the part after the line prefix, all its
// lines) at the level whose letter is given ('F', 'E', 'I', 'D').
inline bool Logged(char level, const std::string& text)
{
    return Tavrin::Testing::ProcessLogCapture::Instance().Count(std::string(1, level) + " " + text) > 0;
}

// Configures the log before a test logs anything, so that its lines are kept.
class ProcessTest : public testing::Test
{
protected:
    ProcessTest() { Tavrin::Testing::ProcessLogCapture::Instance(); }

    ExitRecorder m_recorder;
    SingletonServiceThread m_serviceThread;
};

} // namespace Testing
} // namespace Tavrin
