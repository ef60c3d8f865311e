#pragma once

#include "IO/IOService.h"
#include "Net/ReliableDatagram/ITcpAcknowledgementMonitor.h"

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
} // namespace IO
namespace Net {
namespace ErsatzTcp {

class TcpDeadlineTimer;
class ITcpDataSender;
class ITcpMaximumSegmentSizeDiscoverer;
class ITcpPacketSender;
class ITcpReceiveWindow;

// Delayed acknowledgements: received data is acknowledged at once when two segments'
// worth is unacknowledged, else 40 ms after the first unacknowledged segment unless a
// packet carrying the acknowledgement goes out first. A segment is the peer's: the
// largest in-order step since the last acknowledgement, at most our own segment size,
// so that a peer cutting smaller segments than ours (after its segment size fell
// back) still hears of every second one. A packet at or below the last
// acknowledgement sent sets the timestamp echoed from then on (RFC 7323), so that the
// peer measures the round trip of the data it is waiting on. Shared-owned: made by
// Create; the timer completes on the actor queue. A delayed acknowledgement withdrawn
// and set again leaves the pending wait in place.
class TcpAcknowledgementMonitor : public ITcpAcknowledgementMonitor,
                                  public boost::enable_shared_from_this<TcpAcknowledgementMonitor>
{
public:
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;

    static boost::shared_ptr<TcpAcknowledgementMonitor> Create(IO::io_service& service, const ProxyPtr& proxy,
                                                               const ITcpReceiveWindow& receiveWindow,
                                                               const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                                               ITcpPacketSender& packetSender,
                                                               ITcpDataSender& dataSender);
    // Stops its timer, whose handler holds this monitor plainly.
    ~TcpAcknowledgementMonitor() override;

    bool IsAcknowledgementDelayed() const { return static_cast<bool>(m_delayedAcknowledgement); }

private:
    TcpAcknowledgementMonitor(IO::io_service& service, const ProxyPtr& proxy, const ITcpReceiveWindow& receiveWindow,
                              const ITcpMaximumSegmentSizeDiscoverer& discoverer, ITcpPacketSender& packetSender,
                              ITcpDataSender& dataSender);

    void OnSegmentReceivedImpl(std::uint64_t sequenceNumber, std::uint32_t timestampValue) override;
    void CancelDelayedAcknowledgementImpl() override;
    void StopImpl() override;

    void OnTimer();
    std::uint64_t PeerSegmentSize(std::uint64_t lastSent, std::uint64_t nextExpected);

    const boost::shared_ptr<TcpDeadlineTimer> m_timer;
    const ITcpReceiveWindow& m_receiveWindow;
    const ITcpMaximumSegmentSizeDiscoverer& m_discoverer;
    ITcpPacketSender& m_packetSender;
    ITcpDataSender& m_dataSender;
    // The last acknowledgement sent when the timer was armed; present while armed.
    boost::optional<std::uint64_t> m_delayedAcknowledgement;
    bool m_stopped;
    // Next expected at the last segment seen; the last acknowledgement sent when the
    // steps began to be measured, and the peer's largest in-order step since (0: none).
    std::uint64_t m_lastNextExpected;
    std::uint64_t m_stepsSince;
    std::uint64_t m_peerSegment;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
