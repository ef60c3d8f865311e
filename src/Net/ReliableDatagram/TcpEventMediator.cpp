/*
 * Passes each raised event straight to its subscribers, on the caller's stack, before the raise
 * returns. Every Raise method goes through Call and every Subscribe method through Add, and all of
 * them share m_raising. That count is above zero while a raise is running, so subscriptions have
 * to be made outside raises.
 */
#include "Net/ReliableDatagram/TcpEventMediator.h"

#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

template <typename Handler>
void TcpEventMediator::Subscribers<Handler>::Add(const Handler& handler, std::size_t raising)
{
    // The count covers the whole mediator, so subscribing to a different event is refused too. The
    // throw comes before push_back and leaves the list as it was.
    if (raising != 0)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "stream event subscribed during a raise");
    m_handlers.push_back(handler);
}

template <typename Handler>
template <typename... Args>
void TcpEventMediator::Subscribers<Handler>::Call(std::size_t& raising, const Args&... args) const
{
    // Counted so that a subscription from inside a subscriber is refused.
    struct Raising
    {
        explicit Raising(std::size_t& count) : count(count) { ++count; }
        // Runs also when a subscriber throws; a count left above zero would make every later Add
        // fail. A nested raise takes it from 1 to 2 and back to 1, so the outer raise stays
        // guarded.
        ~Raising() { --count; }
        std::size_t& count;
    } counted(raising);
    // An exception from one handler reaches the raiser and skips the handlers after it. With no
    // subscribers the raise does nothing.
    for (const Handler& handler : m_handlers)
        handler(args...);
}

TcpEventMediator::TcpEventMediator() : m_raising(0) {}

void TcpEventMediator::RaiseDataReceivedImpl(const SequenceNumberRange& range)
{
    m_dataReceived.Call(m_raising, range);
}

void TcpEventMediator::RaiseDataQueuedImpl(const SequenceNumberRange& range)
{
    m_dataQueued.Call(m_raising, range);
}

void TcpEventMediator::RaisePacketReceivedImpl(const ErsatzTcpPacket& packet)
{
    m_packetReceived.Call(m_raising, packet);
}

void TcpEventMediator::RaisePacketSentImpl(const ErsatzTcpPacket& packet)
{
    m_packetSent.Call(m_raising, packet);
}

void TcpEventMediator::RaiseMaximumSegmentSizeChangedImpl(std::uint64_t size)
{
    m_maximumSegmentSizeChanged.Call(m_raising, size);
}

void TcpEventMediator::RaiseCongestionImpl(std::uint32_t kind)
{
    m_congestion.Call(m_raising, kind);
}

void TcpEventMediator::RaiseRecoveryFinishedImpl()
{
    // The argument pack is empty here, so handlers are called without arguments.
    m_recoveryFinished.Call(m_raising);
}

void TcpEventMediator::RaiseFailureImpl(const boost::system::error_code& error, bool graceful)
{
    m_failure.Call(m_raising, error, graceful);
}

void TcpEventMediator::SubscribeDataReceivedImpl(const DataReceivedHandler& handler)
{
    m_dataReceived.Add(handler, m_raising);
}

void TcpEventMediator::SubscribeDataQueuedImpl(const DataQueuedHandler& handler)
{
    m_dataQueued.Add(handler, m_raising);
}

void TcpEventMediator::SubscribePacketReceivedImpl(const PacketReceivedHandler& handler)
{
    m_packetReceived.Add(handler, m_raising);
}

void TcpEventMediator::SubscribePacketSentImpl(const PacketSentHandler& handler)
{
    m_packetSent.Add(handler, m_raising);
}

void TcpEventMediator::SubscribeMaximumSegmentSizeChangedImpl(const MaximumSegmentSizeChangedHandler& handler)
{
    m_maximumSegmentSizeChanged.Add(handler, m_raising);
}

void TcpEventMediator::SubscribeCongestionImpl(const CongestionHandler& handler)
{
    m_congestion.Add(handler, m_raising);
}

void TcpEventMediator::SubscribeRecoveryFinishedImpl(const RecoveryFinishedHandler& handler)
{
    m_recoveryFinished.Add(handler, m_raising);
}

void TcpEventMediator::SubscribeFailureImpl(const FailureHandler& handler)
{
    // From inside a packet-received subscriber, for instance, m_raising is at least 1 and this
    // throws.
    m_failure.Add(handler, m_raising);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
