#pragma once

#include "IO/IManagedTimer.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace IO {

class SteadyTimer;

// The timer of the runtime: an IManagedTimer over a boost.asio waitable timer on
// RuntimeClock. Every pending completion holds the underlying timer, so that
// object outlives the ManagedTimer until each cancelled wait has reported.
class ManagedTimer : public IManagedTimer
{
public:
    static boost::shared_ptr<ManagedTimer> Create(IO::io_service& service);

    explicit ManagedTimer(IO::io_service& service);
    // Cancels every pending wait; their handlers run with operation_aborted.
    ~ManagedTimer() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    void AsyncWaitImpl(const WaitHandler& handler) override;
    void WaitImpl(boost::system::error_code& error) override;
    std::size_t CancelImpl(boost::system::error_code& error) override;
    std::size_t CancelOneImpl(boost::system::error_code& error) override;
    std::size_t ExpiresAtImpl(const time_point& expiry, boost::system::error_code& error) override;
    std::size_t ExpiresFromNowImpl(const duration& delay, boost::system::error_code& error) override;
    void WaitImpl(const Core::SourceLocation& location) override;
    std::size_t ExpiresAtImpl(const time_point& expiry) override;
    std::size_t ExpiresFromNowImpl(const duration& delay) override;
    time_point ExpiresAtImpl() const override;
    duration ExpiresFromNowImpl() const override;
    std::size_t CancelImpl() override;
    std::size_t CancelOneImpl() override;

    IO::io_service& m_service;
    boost::shared_ptr<SteadyTimer> m_timer;
};

typedef boost::shared_ptr<ManagedTimer> ManagedTimerPtr;

} // namespace IO
} // namespace Tavrin
