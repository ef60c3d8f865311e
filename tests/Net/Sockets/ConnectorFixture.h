#pragma once

// An I/O service with one thread for the connector and acceptor tests, and a way to
// wait for handler calls (bounded: a lost handler fails the test).

#include "Support/IOServiceRunner.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace Tavrin {
namespace Testing {

class ConnectResults
{
public:
    std::function<void(const boost::system::error_code&)> Handler()
    {
        return [this](const boost::system::error_code& error) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.push_back(error);
            m_changed.notify_all();
        };
    }

    // The errors once count handlers have run.
    std::vector<boost::system::error_code> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_errors.size() >= count; }));
        return m_errors;
    }

    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<boost::system::error_code> m_errors;
};

} // namespace Testing
} // namespace Tavrin
