#pragma once

#include "IO/Chrono.h"
#include "Net/ReliableDatagram/ErsatzTcpPacket.h"
#include "Net/ReliableDatagram/ITcpPacketReceiver.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
namespace Channels {
class ManagedMessageChannel;
}
} // namespace IO
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace ErsatzTcp {

class ITcpEventMediator;
class ITcpMaximumSegmentSizeDiscoverer;

// Reads the stream's datagrams one at a time into a buffer of twice the current
// segment size (replaced only when the segment size outgrows it), decodes each and
// raises the packet-received event; segment processing runs inside that raise,
// before the buffer is read into again. A datagram too large for the buffer is
// logged ("Recv failed:") and skipped; any other read error is logged once, ends
// reading for good and, unless the receiver was stopped, fails the stream with
// ECONNABORTED (the channel is gone: nothing could end the stream otherwise). For tests of loss recovery the
// setting "Tavrin.Library.Net.ErsatzTcp.SimulatedLoss" (a probability, held to
// [0, 1]; 0 when absent) drops that share of datagrams before decoding.
// Shared-owned: made by Create; the read completions hold it weakly and come back
// through the actor queue proxy.
class TcpPacketReceiver : public ITcpPacketReceiver, public boost::enable_shared_from_this<TcpPacketReceiver>
{
public:
    typedef Chrono::steady_clock::time_point TimePoint;
    typedef boost::shared_ptr<IO::Channels::ManagedMessageChannel> ChannelPtr;
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;
    // Uniform doubles in [0, 1).
    typedef boost::function<double()> RandomSource;

    static const char* const SimulatedLossKey; // "Tavrin.Library.Net.ErsatzTcp.SimulatedLoss"

    // Reads the simulated-loss setting; a value that is not a number throws the
    // configuration manager's ConfigurationErrorsException. Created stopped.
    static boost::shared_ptr<TcpPacketReceiver> Create(const ChannelPtr& channel, const ProxyPtr& proxy,
                                                       ITcpEventMediator& mediator,
                                                       const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                                       const TimePoint& timeOrigin, const std::string& logPrefix);
    // The same with the loss draws taken from random.
    static boost::shared_ptr<TcpPacketReceiver> Create(const ChannelPtr& channel, const ProxyPtr& proxy,
                                                       ITcpEventMediator& mediator,
                                                       const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                                       const TimePoint& timeOrigin, const std::string& logPrefix,
                                                       const RandomSource& random);

    ~TcpPacketReceiver() override;

    double GetSimulatedLoss() const { return m_simulatedLoss; }
    // The size of the read buffer, 0 before the first read.
    std::size_t GetReadBufferSize() const;

private:
    typedef boost::shared_ptr<Utility::SimpleBuffer> BufferPtr;

    TcpPacketReceiver(const ChannelPtr& channel, const ProxyPtr& proxy, ITcpEventMediator& mediator,
                      const ITcpMaximumSegmentSizeDiscoverer& discoverer, const TimePoint& timeOrigin,
                      const std::string& logPrefix, const RandomSource& random);

    void StartImpl() override;
    void StopImpl() override;

    void Read();
    void OnRead(const boost::system::error_code& error, std::size_t bytes);

    const ChannelPtr m_channel;
    const ProxyPtr m_proxy;
    ITcpEventMediator& m_mediator;
    const ITcpMaximumSegmentSizeDiscoverer& m_discoverer;
    const TimePoint m_timeOrigin;
    const std::string m_logPrefix;
    const double m_simulatedLoss;
    BufferPtr m_readBuffer;
    // The completion of every read into m_readBuffer, made with it: one handler for
    // all the datagrams in place of a new one for each.
    boost::function<void(const boost::system::error_code&, std::size_t)> m_readHandler;
    bool m_stopped;
    // Reused for every datagram, so that decoding reuses its block list.
    ErsatzTcpPacket m_packet;
    RandomSource m_random;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
