#pragma once

#include "IO/Chrono.h"
#include "IO/IOService.h"
#include "Net/ReliableDatagram/ErsatzTcpPacket.h"
#include "Net/ReliableDatagram/ITcpRequestHandler.h"
#include "Net/ReliableDatagram/TcpDataReceiver.h"
#include "Net/ReliableDatagram/TcpDataSender.h"
#include "Net/ReliableDatagram/TcpEventMediator.h"
#include "Net/ReliableDatagram/TcpReadRequestHandler.h"
#include "Net/ReliableDatagram/TcpReceiveBuffer.h"
#include "Net/ReliableDatagram/TcpReceiveWindow.h"
#include "Net/ReliableDatagram/TcpRoundTripTimer.h"
#include "Net/ReliableDatagram/TcpSendBuffer.h"
#include "Net/ReliableDatagram/TcpSendWindow.h"
#include "Net/ReliableDatagram/TcpWriteRequestHandler.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimer;
namespace Channels {
class IMessageChannel;
class ManagedMessageChannel;
} // namespace Channels
} // namespace IO
namespace Net {
namespace ErsatzTcp {

class TcpAcknowledgementMonitor;
class TcpMaximumSegmentSizeDiscoverer;
class TcpPacketReceiver;
class TcpPacketSender;
class TcpRetransmitMonitor;
class TcpZeroWindowMonitor;

// The protocol side of one reliable stream: owns and wires every part, subscribes
// the event handlers and runs segment processing on each received packet. There is
// no listening side: the SYN leaves from the constructor and the connection forms
// when each end has seen the other's SYN.
//
// Close fails this side's reads and writes with ECANCELED at once, then queues the
// FIN after everything already queued and keeps the stream running until the FIN
// is acknowledged and the peer's FIN is in, the peer resets, the retransmissions
// give up, or LingerLimit passes, which alone sends a reset. While it lingers the
// stream holds what Close was given, so dropping every handle does not cut it
// short, and Abort does nothing more. Data that arrives after Close is dropped
// unread, so that the peer's FIN can still come through the window.
//
// Every other end of the stream that the peer did not cause itself (an abort, the
// give-up, a dead channel, a protocol violation) sends it one reset, so that it does
// not wait on a stream that will never speak again.
//
// Every operation runs on the stream's actor queue, except Create.
class ErsatzTcpActorImplementation : public boost::enable_shared_from_this<ErsatzTcpActorImplementation>
{
public:
    typedef boost::shared_ptr<IO::Channels::IMessageChannel> ChannelPtr;
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;
    typedef Chrono::steady_clock::time_point TimePoint;

    static const std::uint64_t ReceiveBufferSize;          // 65,536
    static const std::uint64_t InitialSegmentSize;         // 512 - 56 = 456
    static const Chrono::steady_clock::duration LingerLimit; // 10 s

    // A random initial sequence number in [1, 2^31 - 1] from the cryptographic
    // generator; sends the SYN and starts reading.
    static boost::shared_ptr<ErsatzTcpActorImplementation> Create(const ChannelPtr& channel,
                                                                  std::uint64_t interfaceMtu, const ProxyPtr& proxy);
    // The same with the initial sequence number given (for tests of the wire) and,
    // for measurements of the rate against window / RTT, another receive buffer.
    static boost::shared_ptr<ErsatzTcpActorImplementation> Create(const ChannelPtr& channel,
                                                                  std::uint64_t interfaceMtu, const ProxyPtr& proxy,
                                                                  std::uint64_t initialSequenceNumber,
                                                                  std::uint64_t receiveBufferSize = ReceiveBufferSize);
    // A number in [1, 2^31 - 1] from the cryptographic generator.
    static std::uint64_t NewInitialSequenceNumber();

    ErsatzTcpActorImplementation(const ChannelPtr& channel, std::uint64_t interfaceMtu, const ProxyPtr& proxy,
                                 std::uint64_t initialSequenceNumber, std::uint64_t initialSegmentSize,
                                 const TimePoint& timeOrigin, const std::string& logPrefix,
                                 std::uint64_t receiveBufferSize = ReceiveBufferSize);
    ~ErsatzTcpActorImplementation();

    void AsyncReadSome(const Utility::MutableBufferDescriptor& buffer, const TcpIOHandler& handler);
    void AsyncWriteSome(const Utility::ConstBufferDescriptor& buffer, const TcpIOHandler& handler);
    void AsyncShutdownWrite(const TcpShutdownHandler& handler);
    // keepAlive: held until the stream has ended (the stream channel's actor holder).
    void Close(const boost::shared_ptr<void>& keepAlive);
    void Abort();

    std::uint64_t GetInitialSequenceNumber() const { return m_sendWindow.GetInitialSequenceNumber(); }
    const std::string& GetLogPrefix() const { return m_logPrefix; }

private:
    void OnDataReceived(const SequenceNumberRange& range);
    void OnDataQueued(const SequenceNumberRange& range);
    void OnPacketReceived(const ErsatzTcpPacket& packet);
    void OnPacketSent(const ErsatzTcpPacket& packet);
    void OnFailure(const boost::system::error_code& error, bool graceful);

    // Segment processing without the closing check after it.
    void ProcessSegment(const ErsatzTcpPacket& packet);
    void SendResetFor(const ErsatzTcpPacket& packet);
    void FailWith(int error);
    // A reset at next to send, acknowledging what arrived in order (0 before the
    // peer's SYN); the stream then ends without another.
    void SendFinalReset();
    void QueueFinForClose();
    void DropReceivedData();
    // After Close: ends the stream quietly once both FINs are through.
    void EndIfBothFinsAreThrough();
    void OnLingerLimit(const boost::system::error_code& error);

    IO::io_service& m_service;
    const std::string m_logPrefix;
    TcpReceiveWindow m_receiveWindow;
    TcpSendWindow m_sendWindow;
    TcpReceiveBuffer m_receiveBuffer;
    TcpSendBuffer m_sendBuffer;
    TcpEventMediator m_mediator;
    const boost::shared_ptr<IO::Channels::ManagedMessageChannel> m_channel;
    const boost::shared_ptr<TcpPacketSender> m_packetSender;
    const boost::shared_ptr<TcpMaximumSegmentSizeDiscoverer> m_discoverer;
    TcpRoundTripTimer m_roundTripTimer;
    TcpDataReceiver m_dataReceiver;
    TcpDataSender m_dataSender;
    const boost::shared_ptr<TcpRetransmitMonitor> m_retransmitMonitor;
    const boost::shared_ptr<TcpAcknowledgementMonitor> m_acknowledgementMonitor;
    const boost::shared_ptr<TcpZeroWindowMonitor> m_zeroWindowMonitor;
    const boost::shared_ptr<TcpPacketReceiver> m_packetReceiver;
    TcpReadRequestHandler m_readHandler;
    TcpWriteRequestHandler m_writeHandler;
    const ProxyPtr m_proxy;
    const boost::shared_ptr<IO::IManagedTimer> m_lingerTimer;
    bool m_closing;
    bool m_stopped;
    // The peer knows the stream has ended: it was sent a reset, or both FINs are through.
    bool m_peerTold;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
