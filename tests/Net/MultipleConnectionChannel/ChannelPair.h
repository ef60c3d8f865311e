#pragma once

// Two multiple-connection channels, A and B, as the two sides of one session: the
// same constants as the multiple-connection transport's (segment size 32,738, send
// buffer 8 segments, read buffer 4), A's stream starting at 1000 and B's at 5000.
// Each records the numbers its handler was told, in order.

#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace Tavrin {
namespace Testing {

const int kChannelLockLevel = 1000;
const std::size_t kSegmentSize = 32738;

class LossRecord
{
public:
    void Add(int number)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_numbers.push_back(number);
        m_changed.notify_all();
    }
    std::size_t Count(int number)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_numbers.begin(), m_numbers.end(), number));
    }
    // Whether number was told more than count times within the watchdog.
    bool WaitForMore(int number, std::size_t count, std::chrono::seconds watchdog)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, watchdog, [&] {
            return static_cast<std::size_t>(std::count(m_numbers.begin(), m_numbers.end(), number)) > count;
        });
    }
    std::vector<int> Numbers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_numbers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_numbers;
};

inline Net::MultipleConnectionChannelPtr MakeChannel(IO::io_service& service, bool first,
                                                     const IO::Channels::IStreamChannelPtr& connection, int number,
                                                     const std::shared_ptr<LossRecord>& losses)
{
    const std::uint64_t own = first ? 1000 : 5000;
    const std::uint64_t peer = first ? 5000 : 1000;
    const std::weak_ptr<LossRecord> record = losses;
    return boost::make_shared<Net::MultipleConnectionChannel>(
        service, kSegmentSize, 8 * kSegmentSize, own, 4 * kSegmentSize, peer, kSegmentSize, kSegmentSize, connection,
        number, kChannelLockLevel, [record](int lost) {
            if (const std::shared_ptr<LossRecord> losses = record.lock())
                losses->Add(lost);
        });
}

} // namespace Testing
} // namespace Tavrin
