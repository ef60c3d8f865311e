#include "Net/ReliableDatagram/TcpMaximumSegmentSizeDiscoverer.h"

#include "IO/ActorQueueProxy.h"
#include "IO/ManagedTimer.h"
#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpPacketSender.h"
#include "Net/ReliableDatagram/ITcpReceiveWindow.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

// The IP and UDP headers in front of every datagram.
constexpr std::uint64_t IpAndUdpHeaderLength = 28;
// The payload of a datagram on a path whose MTU nobody told us: a jumbo frame's.
constexpr std::uint64_t UnknownMtuDatagramPayload = 8972;
// The largest payload one UDP datagram can carry over IPv4.
constexpr std::uint64_t LargestDatagramPayload = 65507;
// The fixed header of a PING: its padding makes up the rest of a full data header.
constexpr std::uint64_t PingHeaderLength = 32;
// Packets echoing later timestamps after which a probe counts as lost.
constexpr std::uint32_t LostEchoLimit = 5;

const Chrono::steady_clock::duration SynPollInterval = boost::chrono::milliseconds(100);
const Chrono::steady_clock::duration ProbeInterval = boost::chrono::milliseconds(10);
const Chrono::steady_clock::duration SearchInterval = boost::chrono::seconds(600);
const Chrono::steady_clock::duration PauseAfterLoss = boost::chrono::milliseconds(100);
const Chrono::steady_clock::duration PauseAfterTimeout = boost::chrono::seconds(1);

} // namespace

std::uint64_t TcpMaximumSegmentSizeDiscoverer::GetCeiling(std::uint64_t mtu, std::uint64_t initialSize)
{
    const std::uint64_t datagramPayload = mtu == 0 ? UnknownMtuDatagramPayload : mtu;
    const std::uint64_t headers = (mtu == 0 ? 0 : IpAndUdpHeaderLength) + MaximumHeaderLength;
    // A small MTU cannot take the headers at all; it still gets the initial size,
    // which every path carries.
    const std::uint64_t ceiling = datagramPayload > headers ? datagramPayload - headers : 0;
    return std::max(initialSize, std::min(ceiling, LargestDatagramPayload - MaximumHeaderLength));
}

boost::shared_ptr<TcpMaximumSegmentSizeDiscoverer> TcpMaximumSegmentSizeDiscoverer::Create(
    IO::io_service& service, const ProxyPtr& proxy, ITcpEventMediator& mediator, ITcpReceiveWindow& receiveWindow,
    ITcpPacketSender& packetSender, std::uint64_t initialSize, std::uint64_t mtu)
{
    const boost::shared_ptr<TcpMaximumSegmentSizeDiscoverer> discoverer(new TcpMaximumSegmentSizeDiscoverer(
        service, proxy, mediator, receiveWindow, packetSender, initialSize, mtu));
    receiveWindow.SetWindowThreshold(std::min(discoverer->m_current, receiveWindow.GetBufferSize() / 2));
    discoverer->TimerStep();
    return discoverer;
}

TcpMaximumSegmentSizeDiscoverer::TcpMaximumSegmentSizeDiscoverer(IO::io_service& service, const ProxyPtr& proxy,
                                                                 ITcpEventMediator& mediator,
                                                                 ITcpReceiveWindow& receiveWindow,
                                                                 ITcpPacketSender& packetSender,
                                                                 std::uint64_t initialSize, std::uint64_t mtu)
    : m_timer(IO::ManagedTimer::Create(service))
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_receiveWindow(receiveWindow)
    , m_packetSender(packetSender)
    , m_initialSize(initialSize)
    , m_ceiling(GetCeiling(mtu, initialSize))
    , m_probeBuffer(boost::make_shared<Utility::SimpleBuffer>(m_ceiling + MaximumHeaderLength - PingHeaderLength))
    , m_current(initialSize)
    , m_confirmed(initialSize)
    , m_upperBound(m_ceiling)
    , m_state(State::WaitingForConnection)
    , m_probeSize(0)
    , m_lostEchoes(0)
{
    std::memset(m_probeBuffer->GetData(), 0, m_probeBuffer->GetSize());
}

TcpMaximumSegmentSizeDiscoverer::~TcpMaximumSegmentSizeDiscoverer() = default;

std::uint64_t TcpMaximumSegmentSizeDiscoverer::GetMaximumSegmentSizeImpl() const { return m_current; }

std::uint64_t TcpMaximumSegmentSizeDiscoverer::NextProbeSize() const
{
    if (m_confirmed >= m_upperBound)
        return 0;
    const std::uint64_t midpoint = (m_confirmed + m_upperBound + 1) / 2;
    return std::max(m_current, std::min({midpoint, m_confirmed * 3 / 2, m_upperBound}));
}

void TcpMaximumSegmentSizeDiscoverer::Arm(const Chrono::steady_clock::duration& delay)
{
    m_timer->ExpiresFromNow(delay);
    const boost::weak_ptr<TcpMaximumSegmentSizeDiscoverer> self = shared_from_this();
    m_timer->AsyncWait(Utility::MakeWeakMethod(
        self, m_proxy->Wrap(boost::bind(&TcpMaximumSegmentSizeDiscoverer::OnTimer, boost::placeholders::_1,
                                        boost::placeholders::_2))));
}

void TcpMaximumSegmentSizeDiscoverer::OnTimer(const boost::system::error_code& error)
{
    if (!error)
        TimerStep();
}

void TcpMaximumSegmentSizeDiscoverer::TimerStep()
{
    // Only the states that wait on the timer act on it: a completion that was queued
    // before congestion or Stop cancelled the timer finds another state.
    switch (m_state)
    {
    case State::WaitingForConnection:
        if (!m_receiveWindow.IsSynReceived())
            return Arm(SynPollInterval);
        break;
    case State::SearchFinished:
        m_upperBound = m_ceiling;
        break;
    case State::Pause:
        break;
    default:
        return;
    }
    m_state = State::ProbeScheduled;
    const boost::weak_ptr<TcpMaximumSegmentSizeDiscoverer> self = shared_from_this();
    m_proxy->Post(Utility::MakeWeakMethod(self, &TcpMaximumSegmentSizeDiscoverer::SendProbe));
}

void TcpMaximumSegmentSizeDiscoverer::SendProbe()
{
    if (m_state != State::ProbeScheduled)
        return;
    m_probeSize = NextProbeSize();
    m_probeSendTime = boost::none;
    m_lostEchoes = 0;
    if (m_probeSize == 0)
    {
        m_state = State::SearchFinished;
        return Arm(SearchInterval);
    }
    m_state = State::ProbeInFlight;
    // The PING's datagram is as long as a data packet with a full header and
    // probe-size bytes of payload.
    m_packetSender.SendPing(Utility::ConstBufferDescriptor(*m_probeBuffer), 0,
                            m_probeSize + MaximumHeaderLength - PingHeaderLength, 0);
}

void TcpMaximumSegmentSizeDiscoverer::OnPingSentImpl(const ErsatzTcpPacket& ping)
{
    if (m_state == State::ProbeInFlight)
        m_probeSendTime = ping.timestamp;
}

void TcpMaximumSegmentSizeDiscoverer::OnPongReceivedImpl(const ErsatzTcpPacket& pong)
{
    if (m_state != State::ProbeInFlight)
        return;
    // The PONG's window is the payload length of the PING it answers.
    if (pong.window < MaximumHeaderLength - PingHeaderLength ||
        pong.window - (MaximumHeaderLength - PingHeaderLength) != m_probeSize)
        return;
    m_confirmed = m_probeSize;
    const std::uint64_t size = std::max(m_current, m_probeSize);
    PauseBetweenProbes();
    SetCurrent(size);
}

void TcpMaximumSegmentSizeDiscoverer::OnTimestampEchoedImpl(const Chrono::steady_clock::time_point& echoedSendTime)
{
    if (m_state != State::ProbeInFlight || !m_probeSendTime || echoedSendTime <= *m_probeSendTime)
        return;
    if (++m_lostEchoes < LostEchoLimit)
        return;
    // The peer has seen five packets sent after the probe but not the probe: it does
    // not fit the path. The bound never drops below what the path has carried.
    if (m_upperBound > m_current)
        m_upperBound = std::max(m_confirmed, m_probeSize - 1);
    PauseBetweenProbes();
}

void TcpMaximumSegmentSizeDiscoverer::OnCongestionImpl(std::uint32_t kind)
{
    if (m_state == State::Stopped)
        return;
    IO::CancelTimerQuietly(*m_timer);
    ClearProbe();
    std::uint64_t size = m_current;
    if (kind == 2)
    {
        // Time-outs in a row: the path may no longer carry the size in force.
        if (m_current > m_confirmed)
        {
            size = m_confirmed;
        }
        else
        {
            size = m_initialSize;
            m_confirmed = m_initialSize;
        }
    }
    m_congestionKind = kind;
    m_state = State::AfterCongestion;
    SetCurrent(size);
}

void TcpMaximumSegmentSizeDiscoverer::OnRecoveryFinishedImpl()
{
    if (m_state != State::AfterCongestion)
        return;
    Chrono::steady_clock::duration pause = Chrono::steady_clock::duration::zero();
    const std::uint32_t kind = m_congestionKind.value_or(3);
    if (kind == 0)
        pause = PauseAfterLoss;
    else if (kind == 1 || kind == 2)
        pause = PauseAfterTimeout;
    m_congestionKind = boost::none;
    m_state = State::Pause;
    Arm(pause);
}

void TcpMaximumSegmentSizeDiscoverer::StopImpl()
{
    if (m_state == State::Stopped)
        return;
    IO::CancelTimerQuietly(*m_timer);
    ClearProbe();
    m_congestionKind = boost::none;
    m_state = State::Stopped;
}

void TcpMaximumSegmentSizeDiscoverer::ClearProbe()
{
    m_probeSize = 0;
    m_probeSendTime = boost::none;
    m_lostEchoes = 0;
}

void TcpMaximumSegmentSizeDiscoverer::PauseBetweenProbes()
{
    ClearProbe();
    m_state = State::Pause;
    Arm(ProbeInterval);
}

void TcpMaximumSegmentSizeDiscoverer::SetCurrent(std::uint64_t size)
{
    if (size == m_current)
        return;
    m_current = size;
    m_mediator.RaiseMaximumSegmentSizeChanged(size);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
