#include "Net/ReliableDatagram/TcpPacketReceiver.h"

#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "Net/ReliableDatagram/ErsatzTcpLog.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketCodec.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"
#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpMaximumSegmentSizeDiscoverer.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Random/RandomRealGenerator.h"

#include <boost/asio/error.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cerrno>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

const char* const TcpPacketReceiver::SimulatedLossKey = "Tavrin.Library.Net.ErsatzTcp.SimulatedLoss";

namespace {

// The configured share of datagrams to drop, held to [0, 1]; a value that is not a
// number at all (NaN) drops nothing.
double ReadSimulatedLoss()
{
    const double value = Utility::ConfigurationManager::Instance()->InternalGet<double>(
        TcpPacketReceiver::SimulatedLossKey, 0.0);
    if (!(value > 0.0))
        return 0.0;
    return value > 1.0 ? 1.0 : value;
}

} // namespace

boost::shared_ptr<TcpPacketReceiver> TcpPacketReceiver::Create(const ChannelPtr& channel, const ProxyPtr& proxy,
                                                               ITcpEventMediator& mediator,
                                                               const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                                               const TimePoint& timeOrigin,
                                                               const std::string& logPrefix)
{
    const boost::shared_ptr<Utility::RandomRealGenerator> generator =
        boost::make_shared<Utility::RandomRealGenerator>();
    return Create(channel, proxy, mediator, discoverer, timeOrigin, logPrefix,
                  [generator]() { return generator->Next(); });
}

boost::shared_ptr<TcpPacketReceiver> TcpPacketReceiver::Create(const ChannelPtr& channel, const ProxyPtr& proxy,
                                                               ITcpEventMediator& mediator,
                                                               const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                                               const TimePoint& timeOrigin,
                                                               const std::string& logPrefix,
                                                               const RandomSource& random)
{
    return boost::shared_ptr<TcpPacketReceiver>(
        new TcpPacketReceiver(channel, proxy, mediator, discoverer, timeOrigin, logPrefix, random));
}

TcpPacketReceiver::TcpPacketReceiver(const ChannelPtr& channel, const ProxyPtr& proxy, ITcpEventMediator& mediator,
                                     const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                     const TimePoint& timeOrigin, const std::string& logPrefix,
                                     const RandomSource& random)
    : m_channel(channel)
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_discoverer(discoverer)
    , m_timeOrigin(timeOrigin)
    , m_logPrefix(logPrefix)
    , m_simulatedLoss(ReadSimulatedLoss())
    , m_stopped(true)
    , m_random(random)
{
    m_packet.selectiveAcknowledgements.reserve(3);
}

TcpPacketReceiver::~TcpPacketReceiver() = default;

std::size_t TcpPacketReceiver::GetReadBufferSize() const { return m_readBuffer ? m_readBuffer->GetSize() : 0; }

void TcpPacketReceiver::StartImpl()
{
    m_stopped = false;
    Read();
}

void TcpPacketReceiver::StopImpl() { m_stopped = true; }

void TcpPacketReceiver::Read()
{
    // Twice the size in force, and at least the largest datagram the path may carry:
    // the peer's search may be ahead of ours, and a probe or segment of its larger size
    // that our buffer cut short would be lost to it (its search would take the loss for
    // a path too narrow and stop below the path's size).
    const std::size_t wanted = static_cast<std::size_t>(
        std::max(2 * m_discoverer.GetMaximumSegmentSize(),
                 m_discoverer.GetLargestSegmentSize() + ErsatzTcpPacketHeader::MaximumHeaderLength));
    if (!m_readBuffer || m_readBuffer->GetSize() < wanted)
    {
        m_readBuffer = boost::make_shared<Utility::SimpleBuffer>(wanted);
        const boost::weak_ptr<TcpPacketReceiver> self = shared_from_this();
        m_readHandler = m_channel->MakeIOHandler(
            m_readBuffer, shared_from_this(),
            boost::bind(m_proxy->Wrap(Utility::MakeWeakMethod(self, &TcpPacketReceiver::OnRead)),
                        boost::placeholders::_2, boost::placeholders::_3));
    }
    m_channel->AsyncReadMessage(m_readBuffer, 0, m_readBuffer->GetSize(), m_readHandler);
}

void TcpPacketReceiver::OnRead(const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
    {
        if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Error))
            log(error, m_logPrefix + "Recv failed:");
        // A datagram larger than the buffer is lost, the channel is not; anything else
        // (an aborted channel, a closed socket) ends reading, and with it the stream:
        // a stream that hears nothing more and has nothing outstanding would wait
        // for ever.
        if (error != boost::asio::error::message_size)
        {
            if (!m_stopped)
                m_mediator.RaiseFailure(
                    boost::system::error_code(ECONNABORTED, boost::system::system_category()), false);
            return;
        }
    }
    if (m_stopped)
        return;
    if (!error && (m_simulatedLoss == 0.0 || m_random() >= m_simulatedLoss))
    {
        if (ErsatzTcpPacketCodec::Decode(Utility::ConstBufferDescriptor(*m_readBuffer), bytes, m_timeOrigin,
                                         m_logPrefix, m_packet))
            m_mediator.RaisePacketReceived(m_packet);
    }
    // Segment processing may have stopped the stream inside the raise.
    if (!m_stopped)
        Read();
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
