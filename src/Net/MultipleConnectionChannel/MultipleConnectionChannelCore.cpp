#include "Net/MultipleConnectionChannel/MultipleConnectionChannelCore.h"

#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Tavrin {
namespace Net {

namespace {

// Made once: a line that is not written costs no text of its own, and every header
// and segment asks whether its line would be.
const std::string& LogNamespace()
{
    static const std::string name = "Tavrin.Library.Net.MultipleConnectionChannel";
    return name;
}

typedef MultipleConnectionSegmentHeader Header;

// Pages of the send buffer kept aside: enough for those that writes still read
// when the peer's acknowledgement frees them (a write of two segments touches up
// to six), so that the pages are taken again rather than freed and allocated anew.
const std::size_t SendSparePages = 8;

boost::system::error_code ProtocolError()
{
    return boost::system::error_code(boost::system::errc::protocol_error, boost::system::generic_category());
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Timestamps are milliseconds modulo 2^32: a is not below b when it lies less than
// half the circle after it.
bool TimestampNotBelow(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) >= 0;
}

long long WholeMilliseconds(const Chrono::steady_clock::duration& d)
{
    return boost::chrono::duration_cast<boost::chrono::milliseconds>(d).count();
}

std::string Number(int number)
{
    return "(" + std::to_string(number) + ")";
}

MultipleConnectionChannelCore::Settings Checked(MultipleConnectionChannelCore::Settings settings)
{
    if (settings.segmentSize == 0 || settings.segmentSize > std::numeric_limits<std::uint32_t>::max() ||
        settings.sendBufferSize == 0 || settings.readBufferSize == 0 || settings.peerSegmentSize == 0 ||
        settings.segmentsPerWrite == 0)
        throw std::invalid_argument(
            "MultipleConnectionChannel: a size or count of 0, or a segment size above 2^32 - 1");
    settings.peerSegmentSize = std::min(settings.peerSegmentSize, settings.segmentSize);
    return settings;
}

} // namespace

const MultipleConnectionChannelCore::duration MultipleConnectionChannelCore::MinimumRetransmissionTimeout =
    boost::chrono::milliseconds(500);
const MultipleConnectionChannelCore::duration MultipleConnectionChannelCore::MaximumRetransmissionTimeout =
    boost::chrono::seconds(60);
const MultipleConnectionChannelCore::duration MultipleConnectionChannelCore::InitialRetransmissionTimeout =
    boost::chrono::seconds(3);
const MultipleConnectionChannelCore::duration MultipleConnectionChannelCore::AcknowledgementDelay =
    boost::chrono::milliseconds(200);
const MultipleConnectionChannelCore::duration MultipleConnectionChannelCore::ShutdownTimeout =
    boost::chrono::seconds(30);

MultipleConnectionChannelCore::MultipleConnectionChannelCore(const Settings& settings, const std::string& logPrefix,
                                                             const time_point& now)
    : m_settings(Checked(settings))
    , m_prefix(logPrefix)
    , m_created(now)
    , m_peerWindow(static_cast<std::uint64_t>(m_settings.peerSegmentSize) * PeerSendBufferSegments)
    , m_nextId(1)
    , m_anyAdded(false)
    , m_sendBuffer(m_settings.sendBufferSize, PagedByteQueue::DefaultPageSize, SendSparePages)
    , m_receiveBuffer(m_settings.readBufferSize + m_peerWindow)
    , m_estimator(MinimumRetransmissionTimeout, MaximumRetransmissionTimeout, InitialRetransmissionTimeout,
                  InitialRetransmissionTimeout)
    , m_shutdownWaiting(false)
    , m_finWaiting(false)
    , m_started(false)
    , m_shutdownRequested(false)
    , m_closing(false)
    , m_failed(false)
    , m_closedByUser(false)
    , m_finCarriedPeerFinAcknowledgement(true)
    , m_lingerOver(false)
    , m_receiving(false)
    , m_senderDue(false)
    , m_sendBase(m_settings.ownInitialSequence)
    , m_ownFin(0)
    , m_receiveNext(m_settings.peerInitialSequence)
    , m_readSequence(m_settings.peerInitialSequence)
    , m_ackSent(m_settings.peerInitialSequence)
    , m_peerFin(0)
    , m_highestPeerTimestamp(0)
    , m_ownMask(0)
    , m_numbersUsed(0)
    , m_peerMask(0)
    , m_retransmissionArmed(false)
    , m_acknowledgementTimedOut(false)
{
}

// ---------------------------------------------------------------------------------
// Connections.

MultipleConnectionChannelCore::Connection* MultipleConnectionChannelCore::Find(ConnectionId id)
{
    for (Connection& connection : m_connections)
        if (connection.present && connection.id == id)
            return &connection;
    return nullptr;
}

const MultipleConnectionChannelCore::Connection* MultipleConnectionChannelCore::Find(ConnectionId id) const
{
    return const_cast<MultipleConnectionChannelCore*>(this)->Find(id);
}

bool MultipleConnectionChannelCore::HasAnyConnection() const
{
    return m_ownMask != 0;
}

MultipleConnectionChannelCore::ConnectionId MultipleConnectionChannelCore::AddConnection(int number,
                                                                                         const time_point& now)
{
    if (number < 0 || number >= MaxConnections)
        throw std::invalid_argument("MultipleConnectionChannel: connection number " + std::to_string(number) +
                                    " out of 0 to 7");
    Connection& connection = m_connections[number];
    if (connection.present)
    {
        // The owner has a new stream for this number before this side noticed the
        // loss of the old one: nothing of the old one's half-read segment may count
        // for the new one, so the new one starts afresh at a segment boundary.
        LogDebug(Number(number) + " Replaced");
        Push(Action::DropConnection, &connection, boost::system::error_code());
    }
    connection = Connection();
    connection.present = true;
    connection.id = m_nextId++;
    connection.number = number;
    connection.sent = m_sendBase;
    connection.acknowledged = m_ackSent;
    // Only a number used before can be confused with its earlier connection.
    connection.addedAt = (m_numbersUsed & (1u << number)) != 0 ? Timestamp(now) : 0;
    m_numbersUsed = static_cast<std::uint8_t>(m_numbersUsed | (1u << number));
    m_ownMask = static_cast<std::uint8_t>(m_ownMask | (1u << number));
    LogInfo(Number(number) + (m_anyAdded ? " Added" : " Created"));
    m_anyAdded = true;
    if (m_started)
        RunSender(now);
    UpdateTimers(now);
    return connection.id;
}

bool MultipleConnectionChannelCore::HasConnection(ConnectionId id) const
{
    return Find(id) != nullptr;
}

int MultipleConnectionChannelCore::GetNumber(ConnectionId id) const
{
    const Connection* connection = Find(id);
    return connection != nullptr ? connection->number : -1;
}

bool MultipleConnectionChannelCore::Accepts(ConnectionId id) const
{
    const Connection* connection = Find(id);
    // A finished channel still reads: the peer may send its FIN again when our
    // acknowledgement of it was lost.
    // Any close but a graceful one fails the channel.
    return connection != nullptr && !connection->readEnded && !m_failed;
}

bool MultipleConnectionChannelCore::WantsRead(ConnectionId id) const
{
    return m_started && Accepts(id);
}

void MultipleConnectionChannelCore::OnReceived(ConnectionId id, const std::uint8_t* data, std::size_t n,
                                               const time_point& now)
{
    m_receiving = true;
    while (n > 0)
    {
        // A connection failed by what it sent, and a finished or failed channel, take no more.
        Connection* connection = Find(id);
        if (connection == nullptr || !Accepts(id))
            break;
        if (connection->payloadRemaining == 0)
        {
            const std::size_t take = std::min(n, Header::Size - connection->headerBytes);
            std::copy(data, data + take, connection->header + connection->headerBytes);
            connection->headerBytes += take;
            data += take;
            n -= take;
            if (connection->headerBytes == Header::Size)
            {
                connection->headerBytes = 0;
                OnHeader(*connection, now);
            }
        }
        else
        {
            const std::size_t take = std::min<std::size_t>(n, connection->payloadRemaining);
            OnPayload(*connection, data, take, now);
            data += take;
            n -= take;
        }
    }
    m_receiving = false;
    // A read that took bytes of this chunk completes with all it took.
    if (m_pendingRead && m_pendingRead->filled > 0)
        CompletePendingRead(boost::system::error_code());
    if (m_senderDue)
        RunSender(now);
    UpdateTimers(now);
}

bool MultipleConnectionChannelCore::OnReceived(ConnectionId id, const BufferPtr& chunk, std::size_t n,
                                               const time_point& now)
{
    // Reading into a chunk kept would change held bytes under the user.
    if (m_receiveBuffer.Keeps(chunk) || n > chunk->GetSize())
        throw std::logic_error("MultipleConnectionChannel: bytes received into a chunk kept, or past its end");
    m_chunk = chunk;
    OnReceived(id, chunk->GetData(), n, now);
    m_chunk.reset();
    return m_receiveBuffer.Keeps(chunk);
}

void MultipleConnectionChannelCore::OnReceiveFailed(ConnectionId id, const boost::system::error_code& error,
                                                    const time_point& now)
{
    Connection* connection = Find(id);
    if (connection == nullptr)
        return;
    connection->readEnded = true;
    // Once both directions are done, a connection that ends has nothing left to lose:
    // the peer is done with it, so this side shuts its own direction down now (once
    // a segment write still outstanding on it is done).
    if (m_closing || IsFinished())
    {
        RunSender(now);
        DropEndedConnections();
        UpdateTimers(now);
        return;
    }
    LogError("Recv" + Number(connection->number), error);
    FailConnection(connection->number,
                   error == boost::asio::error::eof ? boost::asio::error::connection_reset : error, now);
    UpdateTimers(now);
}

void MultipleConnectionChannelCore::OnSegmentWritten(ConnectionId id, const boost::system::error_code& error,
                                                     const time_point& now)
{
    Connection* connection = Find(id);
    if (connection == nullptr)
        return;
    connection->writing = false;
    if (error)
    {
        LogDebug("Send" + Number(connection->number), error);
        FailConnection(connection->number, error, now);
    }
    else
    {
        RunSender(now);
    }
    UpdateTimers(now);
}

void MultipleConnectionChannelCore::OnConnectionShutdown(ConnectionId id, const boost::system::error_code& error)
{
    Connection* connection = Find(id);
    if (connection == nullptr)
        return;
    connection->shutdownDone = true;
    if (error)
        LogError("ShuW" + Number(connection->number), error);
    else
        LogDebug("ShuW" + Number(connection->number));
    DropEndedConnections();
}

// ---------------------------------------------------------------------------------
// Receiving.

void MultipleConnectionChannelCore::OnHeader(Connection& connection, const time_point& now)
{
    const Header header = Header::Decode(connection.header);
    connection.stalled = false;
    if (IsDebugEnabled())
        LogDebug("Recv" + Number(connection.number) + " " + header.Describe());

    const int number = connection.number;
    const std::uint64_t end = header.sequence + header.length;
    const bool wraps = header.sequence > std::numeric_limits<std::uint64_t>::max() - header.length;
    const std::uint64_t windowEnd = SaturatingAdd(m_ackSent, m_peerWindow);
    const bool violation =
        (header.flags & ~Header::FinFlag) != 0 || (header.connections & (1u << number)) == 0 ||
        header.acknowledgement > SendEnd() || header.length > m_settings.peerSegmentSize || wraps ||
        end > windowEnd || (header.HasFin() && (header.length == 0 || end < m_receiveNext)) ||
        (m_peerFin != 0 && (header.HasFin() ? end != m_peerFin : end > m_peerFin));
    if (violation)
        return FailConnection(number, ProtocolError(), now);
    // The peer sends data here when the connections before this one went silent for
    // it, so it looks for the acknowledgement here. That says nothing of how those
    // connections carry ours; only our own retransmission time-out stalls them.
    // Stalling them on the peer's word would keep both sides here for good, each
    // one's segments stalling the other's connection again.
    if (header.length > 0)
        connection.receivedEnd = std::max(connection.receivedEnd, end);
    if (header.HasFin())
        m_peerFin = end;

    connection.payloadSequence = header.sequence;
    connection.payloadRemaining = header.length;
    // Data had already: the peer sent it again because our acknowledgement did not
    // reach it, so one is owed on this connection, whatever went on others.
    if (header.length > 0 && end <= m_receiveNext)
        connection.acknowledgementOwed = true;

    // Only a current segment speaks for the peer's connections: one that is in order,
    // no older than any seen, and acknowledges no less than the peer already did.
    if ((m_highestPeerTimestamp == 0 || TimestampNotBelow(header.timestamp, m_highestPeerTimestamp)) &&
        header.sequence == m_receiveNext && header.acknowledgement >= m_sendBase)
        AdoptPeerMask(header.connections, header.echo, now);
    if (m_highestPeerTimestamp == 0 || TimestampNotBelow(header.timestamp, m_highestPeerTimestamp))
        m_highestPeerTimestamp = header.timestamp;

    if (header.acknowledgement > m_sendBase)
        OnAcknowledged(header.acknowledgement, header.echo, now);
    RunSender(now);
}

void MultipleConnectionChannelCore::AdoptPeerMask(std::uint8_t mask, std::uint32_t echo, const time_point& now)
{
    // The mask speaks about our connection n, when n took the place of an earlier
    // connection of that number, only when the peer sent it after it had heard from
    // us since (the echo is later than n's first timestamp): an older one may mean
    // the earlier connection. And it drops n only when the peer has listed n since
    // we added it: a peer that never had n cannot have given it up.
    std::uint8_t dropped = 0;
    for (Connection& connection : m_connections)
    {
        if (!connection.present ||
            (connection.addedAt != 0 && (echo == 0 || static_cast<std::int32_t>(echo - connection.addedAt) <= 0)))
            continue;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << connection.number);
        if ((mask & bit) != 0)
            connection.peerListed = true;
        else if (connection.peerListed)
            dropped = static_cast<std::uint8_t>(dropped | bit);
    }
    m_peerMask = mask;
    for (int number = 0; number < MaxConnections; ++number)
        if ((dropped & (1u << number)) != 0)
            FailConnection(number, boost::asio::error::connection_reset, now);
}

void MultipleConnectionChannelCore::OnAcknowledged(std::uint64_t acknowledgement, std::uint32_t echo,
                                                   const time_point& now)
{
    for (Connection& connection : m_connections)
        if (connection.present && connection.sent < acknowledgement)
            connection.sent = acknowledgement;
    const std::size_t acknowledged = static_cast<std::size_t>(acknowledgement - m_sendBase);
    m_sendBuffer.Discard(acknowledged);
    m_sendBase = acknowledgement;

    // The echo is the peer's copy of one of our timestamps; 0 means it has none yet.
    const std::uint32_t elapsed = Timestamp(now) - echo;
    if (echo != 0 && static_cast<std::int32_t>(elapsed) >= 0)
    {
        m_estimator.AddSample(boost::chrono::milliseconds(elapsed), 1.0);
        if (IsDebugEnabled())
            LogDebug("Round Trip Measurement RTT=" + std::to_string(elapsed) +
                     " RTTVAR=" + std::to_string(WholeMilliseconds(m_estimator.GetRoundTripTimeVariation())) +
                     " SRTT=" + std::to_string(WholeMilliseconds(m_estimator.GetSmoothedRoundTripTime())) +
                     " RTO=" + std::to_string(WholeMilliseconds(m_estimator.GetRetransmissionTimeout())));
    }
    // Progress restarts the retransmission wait.
    m_retransmissionArmed = false;

    if (m_pendingWrite && m_sendBuffer.GetFreeSpace() > 0)
    {
        const std::size_t n = std::min(m_pendingWrite->size, m_sendBuffer.GetFreeSpace());
        m_sendBuffer.Append(m_pendingWrite->data, n);
        m_pendingWrite.reset();
        Push(Action::WriteCompleted, nullptr, boost::system::error_code(), n);
    }
    if (m_finWaiting && m_sendBuffer.GetFreeSpace() > 0)
        AppendFin();
    if (m_shutdownWaiting)
    {
        if (!m_finWaiting && m_sendBase == m_ownFin)
        {
            m_shutdownWaiting = false;
            m_shutdownDeadline.reset();
            Push(Action::ShutdownCompleted, nullptr, boost::system::error_code());
        }
        else
        {
            m_shutdownDeadline = now + ShutdownTimeout;
        }
    }
}

void MultipleConnectionChannelCore::OnPayload(Connection& connection, const std::uint8_t* data, std::size_t n,
                                              const time_point& now)
{
    const std::uint64_t sequence = connection.payloadSequence;
    connection.payloadSequence += n;
    connection.payloadRemaining = static_cast<std::uint32_t>(connection.payloadRemaining - n);
    // Bytes wholly below receive next were had already; bytes wholly above it lie
    // past a gap and come again in order.
    if (!(sequence <= m_receiveNext && m_receiveNext < sequence + n))
        return;
    const std::size_t skip = static_cast<std::size_t>(m_receiveNext - sequence);
    const std::size_t fresh = n - skip;
    m_receiveNext += fresh;
    const bool finArrived = m_peerFin != 0 && m_receiveNext >= m_peerFin;
    if (!m_readError)
    {
        Deliver(data + skip, finArrived ? fresh - 1 : fresh);
        if (finArrived)
        {
            m_readError = boost::asio::error::eof;
            if (m_pendingRead)
                CompletePendingRead(m_readError);
        }
    }
    RunSender(now);
}

void MultipleConnectionChannelCore::Deliver(const std::uint8_t* data, std::size_t n)
{
    if (n == 0)
        return;
    // A waiting read takes the bytes straight away, from every segment of the chunk
    // while it has room: one copy, and one completion for the chunk.
    if (m_pendingRead && m_receiveBuffer.GetUsedSize() == 0)
    {
        PendingRead& read = *m_pendingRead;
        const std::size_t direct = std::min(n, read.size - read.filled);
        std::copy(data, data + direct, read.data + read.filled);
        read.filled += direct;
        m_readSequence += direct;
        data += direct;
        n -= direct;
        if (read.filled == read.size || !m_receiving)
            CompletePendingRead(boost::system::error_code());
    }
    // The window check on every header keeps this within the buffer.
    m_receiveBuffer.Append(data, n, m_chunk);
}

void MultipleConnectionChannelCore::CompletePendingRead(const boost::system::error_code& error)
{
    // Bytes taken count before the error, which the next read reports.
    const std::size_t filled = m_pendingRead->filled;
    m_pendingRead.reset();
    Push(Action::ReadCompleted, nullptr, filled > 0 ? boost::system::error_code() : error, filled);
}

std::uint64_t MultipleConnectionChannelCore::AcknowledgementPoint() const
{
    return std::min(m_receiveNext, SaturatingAdd(m_readSequence, m_settings.readBufferSize));
}

bool MultipleConnectionChannelCore::AcknowledgementDue(const Connection& connection) const
{
    // Per connection: when stalled connections send too, each carries the news.
    if (connection.acknowledgementOwed)
        return true;
    const std::uint64_t point = AcknowledgementPoint();
    if (point <= connection.acknowledged)
        return false;
    return point - connection.acknowledged >= m_settings.peerSegmentSize || m_acknowledgementTimedOut ||
           (m_peerFin != 0 && point == m_peerFin);
}

bool MultipleConnectionChannelCore::OwesAcknowledgementHere(const Connection& connection) const
{
    return connection.acknowledgementOwed ||
           std::min(connection.receivedEnd, AcknowledgementPoint()) > connection.acknowledged;
}

// ---------------------------------------------------------------------------------
// The user's operations.

boost::optional<MultipleConnectionChannelCore::Result>
MultipleConnectionChannelCore::Read(std::uint8_t* data, std::size_t size, const time_point& now)
{
    if (m_pendingRead)
        return Result{boost::asio::error::already_started, 0};
    Start();
    const std::size_t held = m_receiveBuffer.GetUsedSize();
    if (held == 0 && m_readError)
        return Result{m_readError, 0};
    if (size == 0)
        return Result{boost::system::error_code(), 0};
    if (held == 0)
    {
        m_pendingRead = PendingRead{data, size, 0};
        RunSender(now);
        UpdateTimers(now);
        return boost::none;
    }
    const std::size_t n = std::min(held, size);
    m_receiveBuffer.Read(data, n);
    m_readSequence += n;
    // The room made may let the acknowledgement move on.
    RunSender(now);
    UpdateTimers(now);
    return Result{boost::system::error_code(), n};
}

boost::optional<MultipleConnectionChannelCore::Result>
MultipleConnectionChannelCore::Write(const std::uint8_t* data, std::size_t size, const time_point& now)
{
    if (size == 0)
        return Result{boost::system::error_code(), 0};
    if (m_pendingWrite)
        return Result{boost::asio::error::already_started, 0};
    if (m_shutdownRequested)
        return Result{boost::asio::error::shut_down, 0};
    if (m_writeError)
        return Result{m_writeError, 0};
    Start();
    const std::size_t n = std::min(size, m_sendBuffer.GetFreeSpace());
    if (n == 0)
    {
        m_pendingWrite = PendingWrite{data, size};
        RunSender(now);
        UpdateTimers(now);
        return boost::none;
    }
    m_sendBuffer.Append(data, n);
    RunSender(now);
    UpdateTimers(now);
    return Result{boost::system::error_code(), n};
}

boost::optional<boost::system::error_code> MultipleConnectionChannelCore::ShutdownWrite(const time_point& now)
{
    if (m_pendingWrite)
        return boost::system::error_code(boost::asio::error::already_started);
    if (m_shutdownRequested)
        return boost::system::error_code(boost::asio::error::shut_down);
    if (m_writeError)
        return m_writeError;
    // Reading too: the shut-down waits for the peer's acknowledgement of the FIN.
    Start();
    m_shutdownRequested = true;
    m_shutdownWaiting = true;
    m_shutdownDeadline = now + ShutdownTimeout;
    if (m_sendBuffer.GetFreeSpace() > 0)
        AppendFin();
    else
        m_finWaiting = true;
    RunSender(now);
    UpdateTimers(now);
    return boost::none;
}

void MultipleConnectionChannelCore::AppendFin()
{
    static const std::uint8_t finByte = 0;
    m_sendBuffer.Append(&finByte, 1);
    m_ownFin = SendEnd();
    m_finWaiting = false;
}

void MultipleConnectionChannelCore::Close(const time_point& now)
{
    if (m_closedByUser)
        return;
    m_closedByUser = true;
    if (!m_failed && BothDirectionsDone())
    {
        // A clean end: nothing of the user's is in flight, but the peer may still
        // need our acknowledgement of its FIN (or wait for it to come again).
        // Failing the channel now would cut that off, and the peer's shut-down with
        // it; so the closing rules run on, and the user's operations end here.
        EndUserOperations(boost::asio::error::connection_aborted);
        const time_point lastShutdown = m_lingerDeadline ? std::max(now, *m_lingerDeadline) : now;
        m_closeDeadline = lastShutdown + ShutdownTimeout;
        RunSender(now);
        DropEndedConnections();
        UpdateTimers(now);
        return;
    }
    FailChannel(boost::asio::error::connection_aborted);
    UpdateTimers(now);
}

void MultipleConnectionChannelCore::Abort(const time_point& now)
{
    m_closedByUser = true;
    FailChannel(boost::asio::error::connection_aborted);
    UpdateTimers(now);
    for (Connection& connection : m_connections)
        connection = Connection();
    m_ownMask = 0;
}

bool MultipleConnectionChannelCore::IsClosingGracefully() const
{
    return m_closedByUser && !m_failed && HasAnyConnection();
}

void MultipleConnectionChannelCore::DropEndedConnections()
{
    if (!IsClosingGracefully())
        return;
    for (Connection& connection : m_connections)
    {
        if (!connection.present || !connection.shutdownDone || !connection.readEnded)
            continue;
        LogDebug(Number(connection.number) + " Ended");
        Push(Action::DropConnection, &connection, boost::system::error_code());
        m_ownMask = static_cast<std::uint8_t>(m_ownMask & ~(1u << connection.number));
        connection = Connection();
    }
    if (!HasAnyConnection())
        m_closeDeadline.reset();
}

// ---------------------------------------------------------------------------------
// Sending.

std::uint32_t MultipleConnectionChannelCore::Timestamp(const time_point& now) const
{
    const std::uint32_t timestamp = static_cast<std::uint32_t>(WholeMilliseconds(now - m_created) + 1);
    // 0 stands for "no timestamp" in the echo, also after the count wraps.
    return timestamp == 0 ? 1 : timestamp;
}

bool MultipleConnectionChannelCore::BothDirectionsDone() const
{
    return m_ownFin != 0 && m_sendBase == m_ownFin && m_peerFin != 0 && m_receiveNext == m_peerFin;
}

bool MultipleConnectionChannelCore::IsFinished() const
{
    return BothDirectionsDone() && m_ackSent == m_peerFin;
}

void MultipleConnectionChannelCore::RunSender(const time_point& now)
{
    if (m_receiving)
    {
        m_senderDue = true;
        return;
    }
    m_senderDue = false;
    if (m_failed)
        return;
    // Data goes to the lowest connection that is not stalled; those before it keep
    // offering theirs too. Past it only acknowledgements go, where the peer's data
    // arrives, and a finished channel shuts each connection down.
    bool pastCurrent = false;
    for (Connection& connection : m_connections)
    {
        if (!connection.present)
            continue;
        if (!connection.writing)
        {
            if (!pastCurrent && SendEnd() != connection.sent)
            {
                SendSegment(connection, true, now);
            }
            else if ((!pastCurrent || OwesAcknowledgementHere(connection)) && AcknowledgementDue(connection))
            {
                SendSegment(connection, !pastCurrent, now);
            }
            else if (IsFinished())
            {
                if (!m_closing)
                {
                    m_closing = true;
                    // Our last acknowledgement of the peer's FIN may be lost: stay to
                    // answer the FIN again, unless the peer, in acknowledging ours,
                    // has shown that it has that acknowledgement already.
                    if (!m_finCarriedPeerFinAcknowledgement)
                    {
                        m_lingerDeadline = now + ShutdownTimeout;
                        // A close that came first gives the connections as long after
                        // this stay as it would have otherwise.
                        if (m_closeDeadline)
                            m_closeDeadline = *m_lingerDeadline + ShutdownTimeout;
                    }
                }
                if (!connection.shutdownSent && (m_finCarriedPeerFinAcknowledgement || m_lingerOver ||
                                                 connection.readEnded))
                {
                    connection.shutdownSent = true;
                    Push(Action::ShutdownConnection, &connection, boost::system::error_code());
                }
            }
        }
        if (!connection.stalled)
            pastCurrent = true;
    }
}

void MultipleConnectionChannelCore::SendSegment(Connection& connection, bool withData, const time_point& now)
{
    // The first segment goes whatever it carries (a pure acknowledgement too); the
    // others of the same write only with data, all with the same acknowledgement,
    // timestamp and mask, as if each had been sent the moment the one before it was.
    const std::uint64_t end = SendEnd();
    const boost::shared_ptr<SegmentWrite> write = boost::make_shared<SegmentWrite>();
    // Room for every header first: the buffers point into it. A payload may lie
    // in several pages of the send buffer.
    write->headers.resize(m_settings.segmentsPerWrite * Header::Size);
    const std::size_t pagesPerPayload = m_settings.segmentSize / PagedByteQueue::DefaultPageSize + 2;
    write->buffers.reserve(m_settings.segmentsPerWrite * (1 + pagesPerPayload));
    write->pages.reserve(m_settings.segmentsPerWrite * pagesPerPayload);
    std::size_t size = 0;
    for (std::size_t k = 0; k < m_settings.segmentsPerWrite && (k == 0 || (withData && end != connection.sent)); ++k)
    {
        const std::uint64_t left = withData ? end - connection.sent : 0;
        Header header;
        header.sequence = connection.sent;
        header.acknowledgement = AcknowledgementPoint();
        header.length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, m_settings.segmentSize));
        header.timestamp = Timestamp(now);
        header.echo = m_highestPeerTimestamp;
        header.flags = m_ownFin != 0 && left > 0 && left <= m_settings.segmentSize ? Header::FinFlag : 0;
        header.connections = m_ownMask;

        std::uint8_t* encoded = write->headers.data() + k * Header::Size;
        header.Encode(encoded);
        write->buffers.emplace_back(encoded, Header::Size);
        m_sendBuffer.Gather(static_cast<std::size_t>(connection.sent - m_sendBase), header.length, write->buffers,
                            write->pages);
        size += Header::Size + header.length;
        if (IsDebugEnabled())
            LogDebug("Send" + Number(connection.number) + " " + header.Describe());

        if (header.HasFin() && (m_peerFin == 0 || header.acknowledgement != m_peerFin))
            m_finCarriedPeerFinAcknowledgement = false;
        connection.sent += header.length;
        connection.acknowledged = header.acknowledgement;
        m_ackSent = std::max(m_ackSent, header.acknowledgement);
    }
    connection.acknowledgementOwed = false;
    connection.writing = true;
    Push(Action::SendSegment, &connection, boost::system::error_code(), size);
    m_actions.back().segment = write;
}

// ---------------------------------------------------------------------------------
// Timers.

boost::optional<MultipleConnectionChannelCore::time_point> MultipleConnectionChannelCore::GetNextDeadline() const
{
    boost::optional<time_point> next;
    const auto consider = [&next](const time_point& t) {
        if (!next || t < *next)
            next = t;
    };
    if (m_retransmissionArmed)
        consider(m_retransmissionDeadline);
    if (m_acknowledgementDeadline)
        consider(*m_acknowledgementDeadline);
    if (m_shutdownDeadline)
        consider(*m_shutdownDeadline);
    if (m_lingerDeadline)
        consider(*m_lingerDeadline);
    if (m_closeDeadline)
        consider(*m_closeDeadline);
    return next;
}

void MultipleConnectionChannelCore::UpdateTimers(const time_point& now)
{
    if (m_failed || m_closing)
    {
        m_retransmissionArmed = false;
        m_acknowledgementDeadline.reset();
        m_acknowledgementTimedOut = false;
        return;
    }
    // Whatever is unacknowledged is guarded, however little it is: a small write on a
    // connection that went silent must still move to another one.
    if (m_sendBuffer.GetUsedSize() == 0)
    {
        m_retransmissionArmed = false;
    }
    else if (!m_retransmissionArmed && HasAnyConnection())
    {
        m_retransmissionArmed = true;
        m_retransmissionDeadline = now + m_estimator.GetRetransmissionTimeout();
    }
    // Received bytes below the immediate threshold are acknowledged within a bound,
    // also on each connection that they arrived on (one still writing is looked at
    // again when its write is done).
    bool owedHere = false;
    for (const Connection& connection : m_connections)
        owedHere = owedHere ||
                   (connection.present && !connection.writing && OwesAcknowledgementHere(connection));
    if (AcknowledgementPoint() <= m_ackSent && !owedHere)
    {
        m_acknowledgementDeadline.reset();
        m_acknowledgementTimedOut = false;
    }
    else if (!m_acknowledgementDeadline && !m_acknowledgementTimedOut)
    {
        m_acknowledgementDeadline = now + AcknowledgementDelay;
    }
}

void MultipleConnectionChannelCore::OnTimer(const time_point& now)
{
    if (m_lingerDeadline && now >= *m_lingerDeadline)
    {
        m_lingerDeadline.reset();
        m_lingerOver = true;
        RunSender(now);
    }
    if (m_closeDeadline && now >= *m_closeDeadline)
    {
        m_closeDeadline.reset();
        LogDebug("Closing timed out");
        DropAllConnections();
    }
    if (m_shutdownDeadline && now >= *m_shutdownDeadline)
    {
        m_shutdownDeadline.reset();
        if (m_shutdownWaiting)
        {
            m_shutdownWaiting = false;
            Push(Action::ShutdownCompleted, nullptr, boost::asio::error::timed_out);
            LogDebug("Failed", boost::asio::error::timed_out);
            FailChannel(boost::asio::error::timed_out);
            DropAllConnections();
        }
    }
    if (m_retransmissionArmed && now >= m_retransmissionDeadline)
    {
        m_retransmissionArmed = false;
        OnRetransmissionTimeout(now);
    }
    if (m_acknowledgementDeadline && now >= *m_acknowledgementDeadline)
    {
        m_acknowledgementDeadline.reset();
        m_acknowledgementTimedOut = true;
        RunSender(now);
    }
    UpdateTimers(now);
}

void MultipleConnectionChannelCore::OnRetransmissionTimeout(const time_point& now)
{
    m_estimator.Reset();
    LogDebug("Time Out RTO=" + std::to_string(WholeMilliseconds(m_estimator.GetRetransmissionTimeout())));
    for (Connection& connection : m_connections)
        if (connection.present)
            connection.stalled = true;
    RunSender(now);
}

// ---------------------------------------------------------------------------------
// Failures.

void MultipleConnectionChannelCore::FailConnection(int number, const boost::system::error_code& error,
                                                   const time_point& now)
{
    Connection& connection = m_connections[number];
    if (!connection.present)
        return;
    m_estimator.Reset();
    LogDebug(Number(number) + " Failed", error);
    Push(Action::DropConnection, &connection, error);
    connection = Connection();
    m_ownMask = static_cast<std::uint8_t>(m_ownMask & ~(1u << number));
    // The owner who closed the channel learns nothing more of its connections.
    if (m_closedByUser)
        return;
    if (HasAnyConnection())
    {
        RunSender(now);
        Push(Action::ConnectionLost, nullptr, error, 0, number);
        return;
    }
    LogDebug("Failed");
    Push(Action::ConnectionLost, nullptr, error, 0, -1);
    FailChannel(error);
}

void MultipleConnectionChannelCore::FailChannel(const boost::system::error_code& error)
{
    m_failed = true;
    EndUserOperations(error);
    m_shutdownDeadline.reset();
    m_lingerDeadline.reset();
    m_closeDeadline.reset();
    m_retransmissionArmed = false;
    m_acknowledgementDeadline.reset();
}

void MultipleConnectionChannelCore::EndUserOperations(const boost::system::error_code& error)
{
    if (!m_readError)
    {
        m_readError = error;
        if (m_pendingRead && m_receiveBuffer.GetUsedSize() == 0)
            CompletePendingRead(error);
    }
    if (!m_writeError)
    {
        m_writeError = error;
        if (m_pendingWrite)
        {
            m_pendingWrite.reset();
            Push(Action::WriteCompleted, nullptr, error, 0);
        }
        if (m_shutdownWaiting)
        {
            m_shutdownWaiting = false;
            m_finWaiting = false;
            Push(Action::ShutdownCompleted, nullptr, error);
        }
    }
}

void MultipleConnectionChannelCore::DropAllConnections()
{
    bool any = false;
    for (Connection& connection : m_connections)
    {
        if (!connection.present)
            continue;
        Push(Action::DropConnection, &connection, m_writeError);
        connection = Connection();
        any = true;
    }
    m_ownMask = 0;
    if (any && !m_closedByUser)
        Push(Action::ConnectionLost, nullptr, m_writeError, 0, -1);
}

// ---------------------------------------------------------------------------------
// Actions and logs.

void MultipleConnectionChannelCore::Push(Action::Type type, const Connection* connection,
                                         const boost::system::error_code& error, std::size_t size, int number)
{
    Action action;
    action.type = type;
    action.connection = connection != nullptr ? connection->id : 0;
    action.number = connection != nullptr ? connection->number : number;
    action.size = size;
    action.error = error;
    m_actions.push_back(action);
}

void MultipleConnectionChannelCore::TakeActions(std::vector<Action>& actions)
{
    actions.clear();
    actions.swap(m_actions);
}

bool MultipleConnectionChannelCore::IsDebugEnabled() const
{
    return static_cast<bool>(Utility::LogAt{LogNamespace(), Utility::LogLevel::Debug});
}

void MultipleConnectionChannelCore::LogDebug(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace(), Utility::LogLevel::Debug})
        log(m_prefix + text);
}

void MultipleConnectionChannelCore::LogDebug(const std::string& text, const boost::system::error_code& error) const
{
    if (const Utility::LogAt log{LogNamespace(), Utility::LogLevel::Debug})
        log(error, m_prefix + text);
}

void MultipleConnectionChannelCore::LogInfo(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace(), Utility::LogLevel::Info})
        log(m_prefix + text);
}

void MultipleConnectionChannelCore::LogError(const std::string& text, const boost::system::error_code& error) const
{
    if (const Utility::LogAt log{LogNamespace(), Utility::LogLevel::Error})
        log(error, m_prefix + text);
}

} // namespace Net
} // namespace Tavrin
