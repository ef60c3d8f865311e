/*
 * Turns send requests from the rest of the stream into datagrams on the message channel. Each kind
 * of packet is first filled in as an ErsatzTcpPacket, then SerializePacket takes a pooled buffer,
 * encodes the header, copies the payload behind it and starts the asynchronous write. A regular
 * packet next updates the send and receive windows, and the packet-sent event comes last, so its
 * handlers see the new state. The selective acknowledgements and timestamp echo set beforehand go
 * into each regular packet until they are replaced. After Stop the send methods return without
 * doing anything.
 */
#include "Net/ReliableDatagram/TcpPacketSender.h"

#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/BufferBounds.h"
#include "Net/ReliableDatagram/ErsatzTcpLog.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketCodec.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"
#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpReceiveWindow.h"
#include "Net/ReliableDatagram/ITcpSendBuffer.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

boost::shared_ptr<TcpPacketSender> TcpPacketSender::Create(const ChannelPtr& channel, const ProxyPtr& proxy,
                                                           ITcpEventMediator& mediator,
                                                           ITcpReceiveWindow& receiveWindow,
                                                           ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer,
                                                           const TimePoint& timeOrigin, const std::string& logPrefix)
{
    // The private constructor is out of reach for make_shared. The object must be shared-owned
    // before its first send, because SerializePacket calls shared_from_this.
    return boost::shared_ptr<TcpPacketSender>(new TcpPacketSender(channel, proxy, mediator, receiveWindow, sendWindow,
                                                                  sendBuffer, timeOrigin, logPrefix));
}

TcpPacketSender::TcpPacketSender(const ChannelPtr& channel, const ProxyPtr& proxy, ITcpEventMediator& mediator,
                                 ITcpReceiveWindow& receiveWindow, ITcpSendWindow& sendWindow,
                                 ITcpSendBuffer& sendBuffer, const TimePoint& timeOrigin,
                                 const std::string& logPrefix)
    : m_channel(channel)
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_receiveWindow(receiveWindow)
    , m_sendWindow(sendWindow)
    , m_sendBuffer(sendBuffer)
    , m_timeOrigin(timeOrigin)
    , m_logPrefix(logPrefix)
    , m_timestampEcho(0)
    , m_acknowledgementRequested(false)
    , m_stopped(false)
    , m_buffersCreated(0)
{
}

std::uint64_t TcpPacketSender::GetNextToSend() const { return m_sendWindow.GetNextToSend(); }
bool TcpPacketSender::IsPeerInitialSequenceNumberKnown() const { return m_receiveWindow.IsSynReceived(); }
std::uint64_t TcpPacketSender::GetReceiveNext() const { return m_receiveWindow.GetNextExpected(); }
std::uint64_t TcpPacketSender::GetAdvertisedWindowEnd() const { return m_receiveWindow.GetLastAdvertisedRightEdge(); }
// Holds back new packets only: writes already started run on, and their completions still return
// their buffers to the pool.
void TcpPacketSender::Stop() { m_stopped = true; }

void TcpPacketSender::SetSelectiveAcknowledgementsImpl(const std::vector<SequenceNumberRange>& ranges)
{
    m_selectiveAcknowledgements = ranges;
}

void TcpPacketSender::SetTimestampEchoImpl(std::uint32_t echo) { m_timestampEcho = echo; }
void TcpPacketSender::SendRangeImpl(const SequenceNumberRange& range) { SendRegularPacket(range, false); }
// Differs from SendRangeImpl only in the bookkeeping after the write: a probe leaves next to send
// where it is.
void TcpPacketSender::SendProbeImpl(const SequenceNumberRange& range) { SendRegularPacket(range, true); }
bool TcpPacketSender::IsAcknowledgementRequestedImpl() const { return m_acknowledgementRequested; }
// Sends nothing by itself. The next regular packet clears the request; a PING, PONG or reset
// leaves it standing.
void TcpPacketSender::RequestAcknowledgementImpl() { m_acknowledgementRequested = true; }

void TcpPacketSender::SendAcknowledgementImpl()
{
    const std::uint64_t nextToSend = m_sendWindow.GetNextToSend();
    // An empty range at next to send can carry neither SYN nor FIN and moves neither window mark,
    // so an acknowledgement uses up no sequence numbers.
    SendRegularPacket(SequenceNumberRange(nextToSend, nextToSend), false);
}

ErsatzTcpPacket TcpPacketSender::MakePacket() const
{
    ErsatzTcpPacket packet;
    // 0 stands for no acknowledgement; SendRegularPacket tests for it before it records what was
    // advertised.
    packet.acknowledgementNumber = m_receiveWindow.IsSynReceived() ? m_receiveWindow.GetNextExpected() : 0;
    packet.timestamp = IO::RuntimeClock::now();
    return packet;
}

void TcpPacketSender::SendRegularPacket(const SequenceNumberRange& range, bool probe)
{
    if (m_stopped)
        return;
    ErsatzTcpPacket packet = MakePacket();
    // The flags follow from the range, not from a connection state, so a resent range gets them
    // again. With initial sequence number 1000, the range 1000 to 1400 carries SYN each time it is
    // sent, and 1400 to 1800 does not.
    packet.syn = !range.IsEmpty() && range.begin == m_sendWindow.GetInitialSequenceNumber();
    packet.fin = m_sendWindow.IsShutdownRequested() && !range.IsEmpty() &&
                 range.end == m_sendWindow.GetFinSequenceNumber();
    packet.sequenceNumber = range.begin;
    // Until the peer's SYN is known there is nothing to acknowledge, and the whole
    // buffer is free.
    packet.window = static_cast<std::uint32_t>(m_receiveWindow.IsSynReceived()
                                                   ? m_receiveWindow.GetAdvertisedRightEdge() -
                                                         packet.acknowledgementNumber
                                                   : m_receiveWindow.GetBufferSize());
    packet.selectiveAcknowledgements = m_selectiveAcknowledgements;
    packet.timestampEcho = m_timestampEcho;

    // The lambda may hold range by reference because SerializePacket calls it, if at all, before
    // returning and does not keep it for the write.
    SerializePacket(packet, range.GetLength(),
                    [this, &range](const Utility::MutableBufferDescriptor& buffer, std::size_t offset) {
                        m_sendBuffer.Read(range, buffer, offset);
                    });

    m_acknowledgementRequested = false;
    // Records exactly what the peer was told: next expected 5000 and right edge 70000 give a
    // window of 65000, stored as 5000 and 70000. Before the peer's SYN there is no such edge to
    // store.
    if (packet.acknowledgementNumber != 0)
        m_receiveWindow.SetLastAcknowledgement(packet.acknowledgementNumber,
                                               packet.acknowledgementNumber + packet.window);
    if (probe)
    {
        // With next to send and highest sent both at 3000, a probe of 3000 to 3100 raises highest
        // sent to 3100 only, so regular sending still starts at 3000 and covers the probed bytes
        // again.
        if (range.end > m_sendWindow.GetHighestSent())
            m_sendWindow.SetHighestSent(range.end);
    }
    else if (range.end > m_sendWindow.GetNextToSend())
    {
        // A retransmission ends at or below next to send and must not pull it back.
        m_sendWindow.SetNextToSend(range.end);
    }
    m_mediator.RaisePacketSent(packet);
}

void TcpPacketSender::SendResetImpl(std::uint64_t sequenceNumber, std::uint64_t acknowledgementNumber)
{
    if (m_stopped)
        return;
    // Does not use MakePacket, since the caller chooses both sequence numbers. No window state is
    // read for the packet's fields or changed afterwards.
    ErsatzTcpPacket packet;
    packet.rst = true;
    packet.sequenceNumber = sequenceNumber;
    packet.acknowledgementNumber = acknowledgementNumber;
    packet.timestamp = IO::RuntimeClock::now();
    SerializePacket(packet, 0, [](const Utility::MutableBufferDescriptor&, std::size_t) {});
    m_mediator.RaisePacketSent(packet);
}

void TcpPacketSender::SendPingImpl(const Utility::ConstBufferDescriptor& payload, std::uint64_t offset,
                                   std::uint64_t length, std::uint64_t echoLength)
{
    if (m_stopped)
        return;
    // Checked before a buffer is taken or anything is written, because the memcpy below relies on
    // these bounds.
    if (!IsWithinBuffer(offset, length, payload.size))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ping payload outside its buffer");
    ErsatzTcpPacket packet = MakePacket();
    packet.ping = true;
    packet.sequenceNumber = m_sendWindow.GetNextToSend();
    // In a PING the window field is the number of payload bytes wanted back, not receive space.
    packet.window = static_cast<std::uint32_t>(echoLength);
    SerializePacket(packet, length,
                    [&payload, offset, length](const Utility::MutableBufferDescriptor& buffer, std::size_t at) {
                        std::memcpy(buffer.data + at, payload.data + offset, length);
                    });
    m_mediator.RaisePacketSent(packet);
}

void TcpPacketSender::SendPongImpl(const ErsatzTcpPacket& ping)
{
    if (m_stopped)
        return;
    ErsatzTcpPacket packet = MakePacket();
    packet.pong = true;
    packet.sequenceNumber = m_sendWindow.GetNextToSend();
    // Reports how much of the PING arrived, whatever is echoed: a PING of 1400 bytes asking for 0
    // back gets an empty PONG with window 1400.
    packet.window = static_cast<std::uint32_t>(ping.payloadLength);
    packet.timestampEcho = ping.timestampEcho;
    // The PING's window asks for that many of its payload bytes back; a peer may ask
    // for more than it sent, and gets what it sent.
    const std::uint64_t echoed = std::min<std::uint64_t>(ping.window, ping.payloadLength);
    const std::uint8_t* const pingPayload = ping.datagram.data + ping.payloadOffset;
    SerializePacket(packet, echoed,
                    [pingPayload, echoed](const Utility::MutableBufferDescriptor& buffer, std::size_t at) {
                        std::memcpy(buffer.data + at, pingPayload, echoed);
                    });
    m_mediator.RaisePacketSent(packet);
}

template <typename CopyPayload>
void TcpPacketSender::SerializePacket(ErsatzTcpPacket& packet, std::uint64_t payloadLength,
                                      const CopyPayload& copyPayload)
{
    const std::size_t headerLength = ErsatzTcpPacketHeader::GetHeaderLength(packet.selectiveAcknowledgements.size());
    const std::size_t total = headerLength + payloadLength;
    const BufferPtr buffer = TakeBuffer(total);
    const Utility::MutableBufferDescriptor view(*buffer);
    // The view does not own its bytes. They stay unchanged only until the write completes and the
    // buffer returns to the pool, so an event handler that needs them longer must copy them.
    packet.datagram = Utility::ConstBufferDescriptor(view);
    packet.payloadOffset = headerLength;
    packet.payloadLength = payloadLength;

    const ErsatzTcpPacketHeader header =
        ErsatzTcpPacketCodec::Encode(packet, m_receiveWindow.GetNextExpected(), m_timeOrigin, view);
    // Skipped for an empty payload, so a bare acknowledgement never reads the send buffer and
    // memcpy is not called with a pointer that has no bytes behind it.
    if (payloadLength > 0)
        copyPayload(view, headerLength);
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(ErsatzTcpPacketCodec::Describe(m_logPrefix, "Send", header, payloadLength,
                                           packet.selectiveAcknowledgements));

    // The completion comes back on the actor queue and finds the sender only if it
    // still exists; the buffer it carries goes back to the pool, or is freed with it.
    const boost::weak_ptr<TcpPacketSender> self = shared_from_this();
    // Writes total bytes, not the buffer's size: a pooled buffer may be longer and still hold the
    // tail of an earlier datagram. Binding buffer into the completion keeps it alive, and out of
    // the pool, until then.
    m_channel->AsyncWriteMessage(
        buffer, 0, total, shared_from_this(),
        boost::bind(m_proxy->Wrap(Utility::MakeWeakMethod(self, &TcpPacketSender::OnWriteComplete)),
                    boost::placeholders::_2, boost::placeholders::_3, buffer));
}

TcpPacketSender::BufferPtr TcpPacketSender::TakeBuffer(std::size_t size)
{
    if (!m_pool.empty())
    {
        BufferPtr buffer;
        // Only the last buffer is looked at. If it holds 600 bytes and 1500 are needed, it is
        // dropped and a new one made, even if a larger one lies deeper in the pool.
        buffer.swap(m_pool.back());
        m_pool.pop_back();
        // Buffers never shrink: a buffer too small for this datagram is let go.
        if (buffer->GetSize() >= size)
            return buffer;
    }
    ++m_buffersCreated;
    return boost::make_shared<Utility::SimpleBuffer>(size);
}

void TcpPacketSender::OnWriteComplete(const boost::system::error_code& error, std::size_t, const BufferPtr& buffer)
{
    // Done before the error test, so a failed write gives its buffer back too. The pool therefore
    // grows no larger than the highest number of writes that were in flight together.
    m_pool.push_back(buffer);
    if (error)
    {
        if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Error))
            log(error, m_logPrefix + "Send failed:");
    }
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
