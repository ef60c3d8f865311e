#pragma once

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/IManagedTimer.h"
#include "IO/IManagedTimerFactory.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/StunChannelApplicationData.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <atomic>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

class IceConnectedMediaComponent;
typedef boost::shared_ptr<IceConnectedMediaComponent> IceConnectedMediaComponentPtr;

// The data channel of one completed ICE component over its selected pair: one
// datagram per message (a UDP pair) or a byte stream (a TCP pair), both on the STUN
// agent's application-data operations for the pair's transport. While nothing is
// written for the keep-alive interval it sends a Binding indication on the pair
// (RFC 5245 section 10). Any I/O thread may call it.
class IceConnectedMediaComponent : public IO::Channels::IMessageChannel,
                                   public IO::Channels::IStreamChannel,
                                   public boost::enable_shared_from_this<IceConnectedMediaComponent>
{
public:
    // Keep-alive interval of a value of "Tavrin.Library.Net.Ice.KeepAliveTimeout" in
    // seconds: 15 s for anything below 15 s (and for what is not a number), whole
    // milliseconds otherwise, at most the largest signed 32-bit millisecond count.
    static std::uint64_t KeepAliveMilliseconds(double seconds);

    // The component with its keep-alive armed.
    static IceConnectedMediaComponentPtr Create(const Stun::IStunClientPtr& stunAgent,
                                                const Stun::StunChannelApplicationDataPtr& applicationData);
    // As above, with the keep-alive timer made by timers (a measurement counts the
    // timer's operations through it).
    static IceConnectedMediaComponentPtr Create(const Stun::IStunClientPtr& stunAgent,
                                                const Stun::StunChannelApplicationDataPtr& applicationData,
                                                IO::IManagedTimerFactory& timers);

    IceConnectedMediaComponent(const Stun::IStunClientPtr& stunAgent,
                               const Stun::StunChannelApplicationDataPtr& applicationData);
    IceConnectedMediaComponent(const Stun::IStunClientPtr& stunAgent,
                               const Stun::StunChannelApplicationDataPtr& applicationData,
                               IO::IManagedTimerFactory& timers);
    ~IceConnectedMediaComponent() override;

    const Stun::StunTransportId& GetTransportId() const { return m_transportId; }
    std::uint64_t GetKeepAliveMilliseconds() const { return m_keepAliveMilliseconds; }

private:
    IO::io_service& GetIOServiceImpl() override;
    int GetLockLevelImpl() override;
    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                               const IO::Channels::IOHandler& handler) override;
    IO::Channels::IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IO::Channels::IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    static IceConnectedMediaComponentPtr Arm(const IceConnectedMediaComponentPtr& component);
    void ArmKeepAliveTimer(const Chrono::steady_clock::time_point& expiry);
    void OnKeepAliveTimer(const boost::system::error_code& error);
    void NoteWrite();
    void StopKeepAlive();

    Utility::HierarchicalMutex m_mutex;
    const Stun::IStunClientPtr m_stunAgent;
    const Stun::StunChannelApplicationDataPtr m_applicationData;
    const Stun::StunTransportId m_transportId;
    const std::uint64_t m_keepAliveMilliseconds;
    const IO::IManagedTimerPtr m_keepAliveTimer;
    // Guarded by the mutex.
    bool m_stopped;
    // The time of the latest write (or keep-alive), in nanoseconds since the
    // clock's epoch. Writes only store it: the expired timer waits out the rest of
    // the interval, so the data path makes no timer operation.
    std::atomic<std::int64_t> m_lastWrite;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
