/*
 * Runs one end of a TCP-like stream over a message channel, joining the sending, receiving, timing
 * and size-finding parts that share its two windows. Incoming packets reach ProcessSegment through
 * the mediator; it checks and trims them, then feeds those parts. Queued data leaves through the
 * data sender, and OnPacketSent reports it to the retransmit monitor. SYN and FIN each take one
 * sequence number, carried as a placeholder byte, so they are acknowledged like data. A stream
 * ends in OnFailure, which sets m_stopped for good.
 */
#include "Net/ReliableDatagram/ErsatzTcpActorImplementation.h"

#include "IO/ActorQueueProxy.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/ErsatzTcpLog.h"
#include "Net/ReliableDatagram/TcpAcknowledgementMonitor.h"
#include "Net/ReliableDatagram/TcpMaximumSegmentSizeDiscoverer.h"
#include "Net/ReliableDatagram/TcpPacketReceiver.h"
#include "Net/ReliableDatagram/TcpPacketSender.h"
#include "Net/ReliableDatagram/TcpRetransmitMonitor.h"
#include "Net/ReliableDatagram/TcpSendScoreboard.h"
#include "Net/ReliableDatagram/TcpZeroWindowMonitor.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Random/CryptographicRandomGenerator.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

const std::uint64_t ErsatzTcpActorImplementation::ReceiveBufferSize = 65536;
// The constructor opens the send window by this many numbers, so at first one segment may be in
// flight: from 1000 the window ends at 1456.
const std::uint64_t ErsatzTcpActorImplementation::InitialSegmentSize = 512 - 56;
const Chrono::steady_clock::duration ErsatzTcpActorImplementation::LingerLimit = boost::chrono::seconds(10);

namespace {

const std::uint32_t DuplicateThreshold = 3;

// A peer's SYN above this leaves no room for its stream before the numbers run
// out (they never wrap); an honest peer starts below 2^31.
const std::uint64_t HighestPeerInitialSequence = std::uint64_t(1) << 62;

// OnFailure compares errors with ==, which looks at the category as well as the value. An
// ECONNRESET made in another category would not match there, and a peer that had reset the stream
// would be sent a reset back.
boost::system::error_code SystemError(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

} // namespace

boost::shared_ptr<ErsatzTcpActorImplementation> ErsatzTcpActorImplementation::Create(const ChannelPtr& channel,
                                                                                     std::uint64_t interfaceMtu,
                                                                                     const ProxyPtr& proxy)
{
    return Create(channel, interfaceMtu, proxy, NewInitialSequenceNumber());
}

// The added 1 keeps zero out: ProcessSegment reads an acknowledgement of 0 as "none" and refuses a
// SYN numbered 0. The sum is made in 64 bits, so it cannot wrap.
std::uint64_t ErsatzTcpActorImplementation::NewInitialSequenceNumber()
{
    // A peer must not predict the numbers: a guessed one lets a third party inject
    // resets and data into the stream.
    return std::uint64_t(Utility::CryptographicRandomGenerator::Instance()->NextUnsigned(0x7FFFFFFFu)) + 1;
}

boost::shared_ptr<ErsatzTcpActorImplementation> ErsatzTcpActorImplementation::Create(
    const ChannelPtr& channel, std::uint64_t interfaceMtu, const ProxyPtr& proxy, std::uint64_t initialSequenceNumber,
    std::uint64_t receiveBufferSize)
{
    const std::string logPrefix =
        "[ErsatzTcp " + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) + "] ";
    const boost::shared_ptr<ErsatzTcpActorImplementation> actor = boost::make_shared<ErsatzTcpActorImplementation>(
        channel, interfaceMtu, proxy, initialSequenceNumber, InitialSegmentSize, IO::RuntimeClock::now(), logPrefix,
        receiveBufferSize);
    // Receiving starts only when the actor is complete and owned by a shared pointer, since a
    // packet may lead to any of its methods and Close calls shared_from_this.
    actor->m_packetReceiver->Start();
    return actor;
}

ErsatzTcpActorImplementation::ErsatzTcpActorImplementation(const ChannelPtr& channel, std::uint64_t interfaceMtu,
                                                           const ProxyPtr& proxy,
                                                           std::uint64_t initialSequenceNumber,
                                                           std::uint64_t initialSegmentSize,
                                                           const TimePoint& timeOrigin, const std::string& logPrefix,
                                                           std::uint64_t receiveBufferSize)
    : m_service(channel->get_io_service())
    , m_logPrefix(logPrefix)
    , m_receiveWindow(receiveBufferSize)
    , m_sendWindow(initialSequenceNumber, initialSequenceNumber + initialSegmentSize)
    , m_receiveBuffer(m_receiveWindow)
    , m_sendBuffer(m_sendWindow)
    , m_channel(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel))
    , m_packetSender(TcpPacketSender::Create(m_channel, proxy, m_mediator, m_receiveWindow, m_sendWindow,
                                             m_sendBuffer, timeOrigin, logPrefix))
    , m_discoverer(TcpMaximumSegmentSizeDiscoverer::Create(m_service, proxy, m_mediator, m_receiveWindow,
                                                           *m_packetSender, initialSegmentSize, interfaceMtu))
    , m_roundTripTimer(m_sendWindow, *m_discoverer, logPrefix)
    , m_dataReceiver(m_mediator, m_receiveWindow, m_receiveBuffer, *m_packetSender)
    , m_dataSender(m_mediator, m_sendWindow, m_sendBuffer, *m_packetSender,
                   std::unique_ptr<ITcpSendScoreboard>(new TcpSendScoreboard()), DuplicateThreshold)
    , m_retransmitMonitor(
          TcpRetransmitMonitor::Create(m_service, proxy, m_mediator, m_sendWindow, m_roundTripTimer, m_dataSender))
    , m_acknowledgementMonitor(TcpAcknowledgementMonitor::Create(m_service, proxy, m_receiveWindow, *m_discoverer,
                                                                 *m_packetSender, m_dataSender))
    , m_zeroWindowMonitor(
          TcpZeroWindowMonitor::Create(m_service, proxy, m_sendWindow, m_roundTripTimer, m_dataSender))
    , m_packetReceiver(TcpPacketReceiver::Create(m_channel, proxy, m_mediator, *m_discoverer, timeOrigin, logPrefix))
    , m_readHandler(m_service, m_receiveWindow, m_receiveBuffer, m_dataSender)
    , m_writeHandler(m_service, m_mediator, m_sendWindow, m_sendBuffer)
    , m_proxy(proxy)
    , m_lingerTimer(IO::ManagedTimer::Create(m_service))
    , m_closing(false)
    , m_stopped(false)
    , m_peerTold(false)
{
    // The subscriptions capture a plain this: the mediator is a member of the actor, so a shared
    // pointer held in it would keep the actor alive for ever, and none exists yet during
    // construction.
    m_mediator.SubscribeDataReceived([this](const SequenceNumberRange& range) { OnDataReceived(range); });
    m_mediator.SubscribeDataQueued([this](const SequenceNumberRange& range) { OnDataQueued(range); });
    m_mediator.SubscribePacketReceived([this](const ErsatzTcpPacket& packet) { OnPacketReceived(packet); });
    m_mediator.SubscribePacketSent([this](const ErsatzTcpPacket& packet) { OnPacketSent(packet); });
    m_mediator.SubscribeMaximumSegmentSizeChanged([this](std::uint64_t size) {
        m_dataSender.SetMaximumSegmentSize(size);
        // The first line (the initial size) is the stream's start: the lines after it
        // show how soon the path's size was found, and where it fell back.
        if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Info))
            log(m_logPrefix + "Maximum segment size " + std::to_string(size));
    });
    m_mediator.SubscribeCongestion([this](std::uint32_t kind) { m_discoverer->OnCongestion(kind); });
    m_mediator.SubscribeRecoveryFinished([this]() { m_discoverer->OnRecoveryFinished(); });
    m_mediator.SubscribeFailure(
        [this](const boost::system::error_code& error, bool graceful) { OnFailure(error, graceful); });

    // Must come after the subscriptions and before the SYN is queued: it gives the data sender its
    // segment size, and queueing the SYN makes that sender send at once, through OnDataQueued.
    m_mediator.RaiseMaximumSegmentSizeChanged(m_discoverer->GetMaximumSegmentSize());

    // The SYN takes the initial sequence number, carried as a placeholder byte, and
    // leaves at once.
    static const std::uint8_t SynPlaceholder = 0;
    const SequenceNumberRange syn(initialSequenceNumber, initialSequenceNumber + 1);
    m_sendBuffer.Append(syn, Utility::ConstBufferDescriptor(&SynPlaceholder, 1), 0);
    m_mediator.RaiseDataQueued(syn);
}

ErsatzTcpActorImplementation::~ErsatzTcpActorImplementation() { IO::CancelTimerQuietly(*m_lingerTimer); }

void ErsatzTcpActorImplementation::AsyncReadSome(const Utility::MutableBufferDescriptor& buffer,
                                                 const TcpIOHandler& handler)
{
    m_readHandler.AsyncReadSome(buffer, handler);
}

void ErsatzTcpActorImplementation::AsyncWriteSome(const Utility::ConstBufferDescriptor& buffer,
                                                  const TcpIOHandler& handler)
{
    m_writeHandler.AsyncWriteSome(buffer, handler);
}

void ErsatzTcpActorImplementation::AsyncShutdownWrite(const TcpShutdownHandler& handler)
{
    m_writeHandler.AsyncShutdownWrite(handler);
}

// Ends the stream in order: pending reads and writes fail at once, but queued data and a FIN still
// go out. The stream then ends when both FINs are through or at the linger limit, whichever is
// first. A second call does nothing.
void ErsatzTcpActorImplementation::Close(const boost::shared_ptr<void>& keepAlive)
{
    if (m_closing)
        return;
    m_closing = true;
    // The graceful flag makes OnFailure fail the handlers and return before it stops anything, so
    // the machinery is still there to deliver the FIN.
    m_mediator.RaiseFailure(SystemError(ECANCELED), true);
    if (m_stopped)
        return;
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(m_logPrefix + "Closing: the FIN follows the queued data");
    QueueFinForClose();
    DropReceivedData();
    if (m_packetSender->IsAcknowledgementRequested())
        m_dataSender.SendDataOrAcknowledgement();
    // The wait holds what Close was given, so the stream outlives its handles until
    // the wait ends: at the limit, or cancelled when the stream ends before (or
    // dropped with the I/O service, which then lets everything go).
    m_lingerTimer->ExpiresFromNow(LingerLimit);
    // The timer's callback reaches the actor weakly; what keeps the stream alive during the wait
    // is keepAlive alone, captured beside it.
    const boost::weak_ptr<ErsatzTcpActorImplementation> self = shared_from_this();
    const auto onLimit = Utility::MakeWeakMethod(
        self, m_proxy->Wrap(boost::bind(&ErsatzTcpActorImplementation::OnLingerLimit, boost::placeholders::_1,
                                        boost::placeholders::_2)));
    m_lingerTimer->AsyncWait([onLimit, keepAlive](const boost::system::error_code& error) { onLimit(error); });
    // Both FINs may already be through, if the write side was shut down earlier, and then no
    // further packet need come to trigger the check. It follows the arming of the timer so that
    // OnFailure can cancel the wait and release keepAlive.
    EndIfBothFinsAreThrough();
}

void ErsatzTcpActorImplementation::Abort()
{
    // A closing stream finishes its close: the owner's handles may abort as they go.
    if (m_closing || m_stopped)
        return;
    SendFinalReset();
    m_mediator.RaiseFailure(SystemError(ECANCELED), false);
}

void ErsatzTcpActorImplementation::OnLingerLimit(const boost::system::error_code& error)
{
    if (error || m_stopped)
        return;
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Info))
        log(m_logPrefix + "Close did not finish within the linger limit; resetting");
    SendFinalReset();
    m_mediator.RaiseFailure(SystemError(ECANCELED), false);
}

// Sets m_peerTold first, so that the failure raised afterwards does not make OnFailure send a
// second reset. The acknowledgement is 0, meaning none, until the peer's SYN has given a number to
// acknowledge.
void ErsatzTcpActorImplementation::SendFinalReset()
{
    m_peerTold = true;
    m_packetSender->SendReset(m_sendWindow.GetNextToSend(),
                              m_receiveWindow.IsSynReceived() ? m_receiveWindow.GetNextExpected() : 0);
}

void ErsatzTcpActorImplementation::QueueFinForClose()
{
    // AsyncShutdownWrite has been here before: a second FIN would take another sequence number and
    // move the end of the stream.
    if (m_sendWindow.IsShutdownRequested())
        return;
    static const std::uint8_t FinPlaceholder = 0;
    const std::uint64_t end = m_sendWindow.GetQueuedEnd();
    // The FIN takes the number after the last queued byte: with data queued up to 5000 it is the
    // range 5000 to 5001. Shutdown is marked before RaiseDataQueued, because that call sends at
    // once and the sender must already find the mark.
    const SequenceNumberRange fin(end, end + 1);
    m_sendBuffer.Append(fin, Utility::ConstBufferDescriptor(&FinPlaceholder, 1), 0);
    m_sendWindow.RequestShutdown();
    m_mediator.RaiseDataQueued(fin);
}

// Reads and discards all data that is in order, so that the window keeps opening and the peer can
// get its remaining data and its FIN through although nobody reads any more.
void ErsatzTcpActorImplementation::DropReceivedData()
{
    const std::uint64_t edgeBefore = m_receiveWindow.GetAdvertisedRightEdge();
    std::uint8_t scratch[4096];
    // Each Read moves the read point on, which is what ends the loop: 10000 waiting bytes go in
    // steps of 4096, 4096 and 1808.
    while (m_receiveWindow.GetReadPoint() < m_receiveWindow.GetNextExpected())
    {
        const std::uint64_t readPoint = m_receiveWindow.GetReadPoint();
        const std::uint64_t n = std::min<std::uint64_t>(sizeof scratch, m_receiveWindow.GetNextExpected() - readPoint);
        m_receiveBuffer.Read(SequenceNumberRange(readPoint, readPoint + n),
                             Utility::MutableBufferDescriptor(scratch, sizeof scratch), 0);
    }
    // The window has opened: let the peer hear it with the next packet.
    if (m_receiveWindow.GetAdvertisedRightEdge() > edgeBefore)
        m_packetSender->RequestAcknowledgement();
}

void ErsatzTcpActorImplementation::EndIfBothFinsAreThrough()
{
    // Our side is through when everything queued, the FIN included, is acknowledged. The peer's
    // side is through when its FIN has been seen and nothing before it is missing; a FIN that
    // overtook lost data does not count yet.
    if (!m_closing || m_stopped || !m_sendWindow.IsShutdownRequested() ||
        m_sendWindow.GetOldestUnacknowledged() != m_sendWindow.GetQueuedEnd() || !m_receiveWindow.IsFinReceived() ||
        m_receiveWindow.GetNextExpected() < m_receiveWindow.GetFinSequence())
        return;
    // The peer's FIN must hear its acknowledgement before the stream goes quiet.
    if (m_receiveWindow.GetLastAcknowledgementSent() < m_receiveWindow.GetNextExpected())
        m_packetSender->SendAcknowledgement();
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(m_logPrefix + "Closed: both FINs acknowledged");
    // No reset was sent, but the peer has both FINs and needs none; the flag keeps OnFailure from
    // sending one.
    m_peerTold = true;
    m_mediator.RaiseFailure(SystemError(ECANCELED), false);
}

void ErsatzTcpActorImplementation::OnDataReceived(const SequenceNumberRange& range)
{
    m_readHandler.OnDataReceived(range);
    if (m_closing)
        DropReceivedData();
}

// The monitor is told after the attempt to send, so that it judges what the window left unsent.
void ErsatzTcpActorImplementation::OnDataQueued(const SequenceNumberRange&)
{
    m_dataSender.SendData();
    m_zeroWindowMonitor->OnDataQueued();
}

// Pings go to the size discoverer and pongs need no follow-up. Any other packet makes a delayed
// acknowledgement needless, and only one with a payload is watched for retransmission, since a
// bare acknowledgement takes no sequence numbers.
void ErsatzTcpActorImplementation::OnPacketSent(const ErsatzTcpPacket& packet)
{
    if (packet.ping)
        return m_discoverer->OnPingSent(packet);
    if (packet.pong)
        return;
    m_acknowledgementMonitor->CancelDelayedAcknowledgement();
    const SequenceNumberRange range(packet.sequenceNumber, packet.sequenceNumber + packet.payloadLength);
    if (range.IsEmpty())
        return;
    m_retransmitMonitor->OnDataSent(range);
    m_writeHandler.OnDataSent(range);
}

// May run more than once. Handlers are failed on each call, so operations begun since the last one
// end too; the teardown below runs once, for the first failure that is not graceful.
void ErsatzTcpActorImplementation::OnFailure(const boost::system::error_code& error, bool graceful)
{
    m_readHandler.Fail(error);
    m_writeHandler.Fail(error);
    if (graceful || m_stopped)
        return;
    // Set before the reset and the Stop calls, so that a failure raised by any of them returns
    // above instead of repeating the teardown.
    m_stopped = true;
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(error, m_logPrefix + "Stream ended:");
    // A peer that did not end the stream itself hears of its end (a time-out, a dead
    // channel), rather than waiting on a stream that will never speak again.
    if (!m_peerTold && error != SystemError(ECONNRESET) && error != SystemError(ECONNREFUSED))
        SendFinalReset();
    m_acknowledgementMonitor->Stop();
    m_retransmitMonitor->Stop();
    m_zeroWindowMonitor->Stop();
    m_discoverer->Stop();
    m_packetReceiver->Stop();
    m_channel->Abort();
    // Ends a linger: its wait lets go of the holder; the actor itself lives on until
    // the holder's final work item has run.
    IO::CancelTimerQuietly(*m_lingerTimer);
}

void ErsatzTcpActorImplementation::OnPacketReceived(const ErsatzTcpPacket& packet)
{
    if (m_stopped)
        return;
    ProcessSegment(packet);
    EndIfBothFinsAreThrough();
}

// Builds the reset from the packet's own numbers, so that it fits the peer's view even where ours
// differs: a packet with sequence 50, length 10 and acknowledgement 700 gets a reset numbered 700
// that acknowledges 60.
void ErsatzTcpActorImplementation::SendResetFor(const ErsatzTcpPacket& packet)
{
    // Lengths were checked against overflow before any reset can be sent.
    m_packetSender->SendReset(packet.acknowledgementNumber, packet.sequenceNumber + packet.payloadLength);
}

void ErsatzTcpActorImplementation::FailWith(int error) { m_mediator.RaiseFailure(SystemError(error), false); }

// Takes a packet through a fixed order of steps: handshake, window test, reset, conflicting SYN or
// FIN, acknowledgement test, ping and pong, and only then window, data and acknowledgement. Each
// step relies on what the earlier ones ruled out.
void ErsatzTcpActorImplementation::ProcessSegment(const ErsatzTcpPacket& packet)
{
    const std::uint64_t seq = packet.sequenceNumber;
    const std::uint64_t len = packet.payloadLength;
    const std::uint64_t ack = packet.acknowledgementNumber;
    // Numbers never wrap: a payload that would run past the last number is no packet
    // of an honest peer.
    if (len > std::numeric_limits<std::uint64_t>::max() - seq)
        return;

    if (!m_receiveWindow.IsSynReceived())
    {
        const std::uint64_t isn = m_sendWindow.GetInitialSequenceNumber();
        // Until the peer's SYN is in, an acknowledgement must cover our SYN and nothing unsent.
        // With initial number 1000 and only the SYN sent, 1001 is the one value accepted besides
        // 0.
        if (ack != 0 && !(isn < ack && ack <= m_sendWindow.GetNextToSend()))
        {
            // A reset is never answered with a reset, or two ends could go on exchanging them.
            if (!packet.rst)
                SendResetFor(packet);
            return;
        }
        if (packet.rst)
        {
            // Only a reset that acknowledges our SYN proves that it answers this stream; one
            // without an acknowledgement is ignored.
            if (ack != 0)
                FailWith(ECONNREFUSED);
            return;
        }
        if (!packet.syn || seq == 0 || seq > HighestPeerInitialSequence)
            return;
        // The SYN then goes on through the common path below, where its sequence number is
        // received like data.
        m_receiveWindow.Initialize(seq, seq + m_discoverer->GetMaximumSegmentSize());
    }

    const std::uint64_t nextExpected = m_receiveWindow.GetNextExpected();
    // The edge last told to the peer, not the current one, because the peer can only keep to what
    // it has heard. Both values are read before the segment is handled and serve the trimming
    // further down.
    const std::uint64_t edge = m_receiveWindow.GetLastAdvertisedRightEdge();
    // With 1000 expected and the edge at 5000, an empty segment may lie anywhere from 1000 to
    // 5000. One with data must start below 5000 and end above 1000: 100 bytes from 900 bring
    // nothing new, 101 bytes bring one.
    const bool unacceptable =
        seq == 0 || (len == 0 ? (seq > edge || seq < nextExpected) : (seq >= edge || seq + len <= nextExpected));
    if (unacceptable)
    {
        // The peer may be repeating data because our acknowledgement was lost; without an answer
        // it would go on repeating.
        if (!packet.rst)
            m_dataSender.SendDataOrAcknowledgement();
        return;
    }
    if (packet.rst)
        return FailWith(ECONNRESET);
    // A repeat of the first SYN passes; a SYN with another number belongs to a different stream.
    // m_peerTold is set because SendResetFor already tells the peer, and ECONNABORTED alone would
    // make OnFailure send another reset.
    if (packet.syn && seq != m_receiveWindow.GetInitialReceiveSequence())
    {
        m_peerTold = true;
        SendResetFor(packet);
        return FailWith(ECONNABORTED);
    }
    // The end of the stream is fixed by the first FIN: if that ended at 901, a FIN ending anywhere
    // else contradicts it.
    if (packet.fin && m_receiveWindow.IsFinReceived() && seq + len != m_receiveWindow.GetFinSequence())
    {
        m_peerTold = true;
        SendResetFor(packet);
        return FailWith(ECONNABORTED);
    }
    // Once our SYN is acknowledged the peer has numbers to acknowledge, so a packet without an
    // acknowledgement is dropped.
    if (ack == 0 && m_sendWindow.GetOldestUnacknowledged() > m_sendWindow.GetInitialSequenceNumber())
        return;
    if (ack > m_sendWindow.GetHighestSent())
        return m_dataSender.SendDataOrAcknowledgement();
    if (packet.ping)
        return m_packetSender->SendPong(packet);
    if (packet.pong)
        return m_discoverer->OnPongReceived(packet);
    if (packet.timestamp)
        m_discoverer->OnTimestampEchoed(*packet.timestamp);
    // Reordered packets must not pull the window back: with its end at 5000, acknowledgement 2000
    // and window 3000 are taken, while 2000 and 2500 leave it as it is.
    if (ack >= m_sendWindow.GetWindowUpdateAcknowledgement() && ack + packet.window >= m_sendWindow.GetWindowEnd())
        m_sendWindow.UpdateWindow(ack, ack + packet.window);

    std::uint64_t start = seq;
    std::uint64_t length = len;
    std::uint64_t offset = packet.payloadOffset;
    bool fin = packet.fin;
    // Cuts off what was received before: 300 bytes from 900 with 1000 expected become 200 bytes
    // from 1000, read 100 further into the datagram. The window test let only segments ending
    // above nextExpected through, so length cannot go below zero.
    if (start < nextExpected)
    {
        const std::uint64_t d = nextExpected - start;
        start = nextExpected;
        length -= d;
        offset += d;
    }
    // Cuts off what lies beyond the edge, and the FIN with it, since that sits at the segment's
    // end and must come again. If the window is closed, length becomes 0 and no data is passed on.
    if (start + length > edge)
    {
        length = edge - start;
        fin = false;
    }
    // Comes before the retransmit monitor hears of the acknowledgement, since that monitor works
    // with the same round-trip timer.
    if (ack != 0 && packet.timestamp)
        m_roundTripTimer.OnAcknowledgementSample(ack, *packet.timestamp);
    if (length > 0)
    {
        m_dataReceiver.OnData(start, packet.datagram, static_cast<std::size_t>(offset),
                              static_cast<std::size_t>(length), fin);
        // Handling the data can end the stream through the mediator, and the monitors used below
        // are then already stopped.
        if (m_stopped)
            return;
    }
    m_acknowledgementMonitor->OnSegmentReceived(start, packet.timestampEcho);
    if (ack != 0)
    {
        // The monitor goes before the data sender: data sent in response comes back to the monitor
        // through OnPacketSent, and must find the acknowledgement already dealt with.
        m_retransmitMonitor->OnAcknowledgement(ack);
        m_zeroWindowMonitor->OnWindowAdvertised(packet.window);
        m_dataSender.OnAcknowledgement(ack, packet.selectiveAcknowledgements);
        if (m_stopped)
            return;
        m_writeHandler.OnAcknowledgement();
    }
    if (m_packetSender->IsAcknowledgementRequested())
        m_dataSender.SendDataOrAcknowledgement();
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
