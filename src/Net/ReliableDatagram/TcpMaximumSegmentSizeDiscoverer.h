#pragma once

#include "IO/IOService.h"
#include "Net/ReliableDatagram/ITcpMaximumSegmentSizeDiscoverer.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimer;
} // namespace IO
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace ErsatzTcp {

class ITcpEventMediator;
class ITcpPacketSender;
class ITcpReceiveWindow;

// Packetization-layer path segment-size discovery. Once the peer's SYN is known it
// sends a PING padded so that its datagram is as long as a full data packet of the
// candidate size; a PONG reporting that length confirms the size (and may raise the
// MSS), five packets echoing timestamps later than the probe's judge it lost (and
// lower the upper bound). The search halves the gap between the confirmed size and
// the upper bound, never more than half again the confirmed size, pauses 10 ms
// between probes and starts over 600 s after the bounds have met. Congestion stops
// probing until recovery ends; repeated time-outs fall back to the confirmed or the
// initial size. Shared-owned: made by Create; the timer and the posted probe hold it
// weakly and run on the actor queue.
class TcpMaximumSegmentSizeDiscoverer : public ITcpMaximumSegmentSizeDiscoverer,
                                        public boost::enable_shared_from_this<TcpMaximumSegmentSizeDiscoverer>
{
public:
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;

    // The bytes of header that a full data packet may carry.
    static constexpr std::uint64_t MaximumHeaderLength = 56;

    // The largest payload a path of that MTU holds: the MTU less 28 bytes of IP and
    // UDP headers (8972 when the MTU is unknown, 0) and the maximum header, held
    // between initialSize and the largest payload of a UDP datagram (65,507 bytes).
    static std::uint64_t GetCeiling(std::uint64_t mtu, std::uint64_t initialSize);

    // Sets the receive window's threshold and starts waiting for the peer's SYN.
    static boost::shared_ptr<TcpMaximumSegmentSizeDiscoverer> Create(IO::io_service& service, const ProxyPtr& proxy,
                                                                     ITcpEventMediator& mediator,
                                                                     ITcpReceiveWindow& receiveWindow,
                                                                     ITcpPacketSender& packetSender,
                                                                     std::uint64_t initialSize, std::uint64_t mtu);

    ~TcpMaximumSegmentSizeDiscoverer() override;

    std::uint64_t GetCeiling() const { return m_ceiling; }
    std::uint64_t GetConfirmedSize() const { return m_confirmed; }
    std::uint64_t GetUpperBound() const { return m_upperBound; }
    // The size of the probe in flight, 0 for none.
    std::uint64_t GetProbeSize() const { return m_probeSize; }

private:
    enum class State
    {
        WaitingForConnection,
        ProbeScheduled,
        ProbeInFlight,
        Pause,
        AfterCongestion,
        SearchFinished,
        Stopped
    };

    TcpMaximumSegmentSizeDiscoverer(IO::io_service& service, const ProxyPtr& proxy, ITcpEventMediator& mediator,
                                    ITcpReceiveWindow& receiveWindow, ITcpPacketSender& packetSender,
                                    std::uint64_t initialSize, std::uint64_t mtu);

    std::uint64_t GetMaximumSegmentSizeImpl() const override;
    std::uint64_t GetLargestSegmentSizeImpl() const override { return m_ceiling; }
    void OnPingSentImpl(const ErsatzTcpPacket& ping) override;
    void OnPongReceivedImpl(const ErsatzTcpPacket& pong) override;
    void OnTimestampEchoedImpl(const Chrono::steady_clock::time_point& echoedSendTime) override;
    void OnCongestionImpl(std::uint32_t kind) override;
    void OnRecoveryFinishedImpl() override;
    void StopImpl() override;

    std::uint64_t NextProbeSize() const;
    void Arm(const Chrono::steady_clock::duration& delay);
    void OnTimer(const boost::system::error_code& error);
    void TimerStep();
    void SendProbe();
    void ClearProbe();
    void PauseBetweenProbes();
    void SetCurrent(std::uint64_t size);

    const boost::shared_ptr<IO::IManagedTimer> m_timer;
    const ProxyPtr m_proxy;
    ITcpEventMediator& m_mediator;
    ITcpReceiveWindow& m_receiveWindow;
    ITcpPacketSender& m_packetSender;
    const std::uint64_t m_initialSize;
    const std::uint64_t m_ceiling;
    const boost::shared_ptr<Utility::SimpleBuffer> m_probeBuffer;
    std::uint64_t m_current;
    std::uint64_t m_confirmed;
    std::uint64_t m_upperBound;
    State m_state;
    std::uint64_t m_probeSize;
    boost::optional<Chrono::steady_clock::time_point> m_probeSendTime;
    std::uint32_t m_lostEchoes;
    boost::optional<std::uint32_t> m_congestionKind;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
