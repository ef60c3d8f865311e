#pragma once

// Threads that run the process-wide I/O service, where libcurl transfers and their
// completions run: started before the first test of the executable, joined after
// the last one (once every pending completion has run).

#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Tavrin {
namespace Testing {

class SharedIOThreads : public ::testing::Environment
{
public:
    static const std::size_t Count = 4;

    void SetUp() override
    {
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        m_guard.reset(new IO::IOWorkGuard(service));
        for (std::size_t i = 0; i < Count; ++i)
        {
            m_threads.push_back(boost::make_shared<IO::IOThread>(service));
            m_threads.back()->Start();
        }
    }

    void TearDown() override
    {
        m_guard.reset();
        for (const boost::shared_ptr<IO::IOThread>& thread : m_threads)
            thread->Join();
        m_threads.clear();
    }

private:
    std::unique_ptr<IO::IOWorkGuard> m_guard;
    std::vector<boost::shared_ptr<IO::IOThread>> m_threads;
};

inline ::testing::Environment* const SharedIOThreadsEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedIOThreads);

} // namespace Testing
} // namespace Tavrin
