#pragma once

#include "IO/Chrono.h"
#include "Net/ReliableDatagram/ITcpPacketSender.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
struct MutableBufferDescriptor;
} // namespace Utility
namespace Net {
namespace ErsatzTcp {

class ITcpEventMediator;
class ITcpReceiveWindow;
class ITcpSendBuffer;
class ITcpSendWindow;

// Builds every packet of one stream, writes each as one datagram and raises the
// packet-sent event for it. Regular packets take their payload from the send buffer
// and keep the send window's next to send and highest sent, and the receive window's
// last advertisement, up to date. Each datagram gets a buffer of the sender's pool,
// the one returned last, so that in the steady state no buffer is made per packet;
// a write completion (held weakly, run on the actor queue through the proxy) returns
// its buffer to the pool, and a failed write is logged ("Send failed:") and
// otherwise ignored. Shared-owned: made by Create.
class TcpPacketSender : public ITcpPacketSender, public boost::enable_shared_from_this<TcpPacketSender>
{
public:
    typedef Chrono::steady_clock::time_point TimePoint;
    typedef boost::shared_ptr<IO::Channels::ManagedMessageChannel> ChannelPtr;
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;

    // timeOrigin is the stream's, from which its timestamps count; logPrefix starts
    // every log line.
    static boost::shared_ptr<TcpPacketSender> Create(const ChannelPtr& channel, const ProxyPtr& proxy,
                                                     ITcpEventMediator& mediator, ITcpReceiveWindow& receiveWindow,
                                                     ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer,
                                                     const TimePoint& timeOrigin, const std::string& logPrefix);

    std::uint64_t GetNextToSend() const override;
    bool IsPeerInitialSequenceNumberKnown() const override;
    std::uint64_t GetReceiveNext() const override;
    std::uint64_t GetAdvertisedWindowEnd() const override;
    void Stop() override;

    // How many datagram buffers this sender has made in all: the pool's steady state
    // shows as a count that stops growing.
    std::uint64_t GetBuffersCreated() const { return m_buffersCreated; }

private:
    typedef boost::shared_ptr<Utility::SimpleBuffer> BufferPtr;

    TcpPacketSender(const ChannelPtr& channel, const ProxyPtr& proxy, ITcpEventMediator& mediator,
                    ITcpReceiveWindow& receiveWindow, ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer,
                    const TimePoint& timeOrigin, const std::string& logPrefix);

    void SetSelectiveAcknowledgementsImpl(const std::vector<SequenceNumberRange>& ranges) override;
    void SetTimestampEchoImpl(std::uint32_t echo) override;
    void SendRangeImpl(const SequenceNumberRange& range) override;
    void SendProbeImpl(const SequenceNumberRange& range) override;
    bool IsAcknowledgementRequestedImpl() const override;
    void RequestAcknowledgementImpl() override;
    void SendAcknowledgementImpl() override;
    void SendResetImpl(std::uint64_t sequenceNumber, std::uint64_t acknowledgementNumber) override;
    void SendPingImpl(const Utility::ConstBufferDescriptor& payload, std::uint64_t offset, std::uint64_t length,
                      std::uint64_t echoLength) override;
    void SendPongImpl(const ErsatzTcpPacket& ping) override;

    void SendRegularPacket(const SequenceNumberRange& range, bool probe);
    // A packet stamped now, acknowledging next expected once the peer's SYN is known.
    ErsatzTcpPacket MakePacket() const;
    // Encodes the packet with payloadLength bytes of payload that copyPayload(buffer,
    // offset) puts behind the header, writes it and fills in its datagram view.
    template <typename CopyPayload>
    void SerializePacket(ErsatzTcpPacket& packet, std::uint64_t payloadLength, const CopyPayload& copyPayload);
    // The pool's last returned buffer when it holds size bytes, else a new one.
    BufferPtr TakeBuffer(std::size_t size);
    void OnWriteComplete(const boost::system::error_code& error, std::size_t bytes, const BufferPtr& buffer);

    const ChannelPtr m_channel;
    const ProxyPtr m_proxy;
    ITcpEventMediator& m_mediator;
    ITcpReceiveWindow& m_receiveWindow;
    ITcpSendWindow& m_sendWindow;
    ITcpSendBuffer& m_sendBuffer;
    const TimePoint m_timeOrigin;
    const std::string m_logPrefix;
    std::vector<SequenceNumberRange> m_selectiveAcknowledgements;
    std::uint32_t m_timestampEcho;
    bool m_acknowledgementRequested;
    // Last in, first out.
    std::vector<BufferPtr> m_pool;
    bool m_stopped;
    std::uint64_t m_buffersCreated;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
