#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"

#include "IO/Channels/ClosedChannelManager.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <utility>

namespace Tavrin {
namespace Net {

using boost::placeholders::_1;
using boost::placeholders::_2;
using boost::placeholders::_3;

namespace {

// Made once: a line that is not written costs no text of its own, and every header
// and segment asks whether its line would be.
const std::string& LogNamespace()
{
    static const std::string name = "Tavrin.Library.Net.MultipleConnectionChannel";
    return name;
}

// Segments per system call at most, both ways: a write carries up to two segments
// back to back when that much data is waiting, and a read takes up to two. Every
// connection holds a buffer of that size for each way.
const std::size_t SegmentsPerTransfer = 2;

MultipleConnectionChannelCore::Settings MakeSettings(std::size_t segmentSize, std::size_t sendBufferSize,
                                                     std::uint64_t ownInitialSequence, std::size_t readBufferSize,
                                                     std::uint64_t peerInitialSequence,
                                                     std::size_t peerAcknowledgementThreshold)
{
    MultipleConnectionChannelCore::Settings settings;
    settings.segmentSize = segmentSize;
    settings.sendBufferSize = sendBufferSize;
    settings.ownInitialSequence = ownInitialSequence;
    settings.readBufferSize = readBufferSize;
    settings.peerInitialSequence = peerInitialSequence;
    settings.peerSegmentSize = peerAcknowledgementThreshold;
    settings.segmentsPerWrite = SegmentsPerTransfer;
    return settings;
}

std::string Number(int number)
{
    return "(" + std::to_string(number) + ")";
}

} // namespace

MultipleConnectionChannel::MultipleConnectionChannel(
    IO::io_service& service, std::size_t segmentSize, std::size_t sendBufferSize, std::uint64_t ownInitialSequence,
    std::size_t readBufferSize, std::uint64_t peerInitialSequence, std::size_t peerAcknowledgementThreshold,
    std::size_t /*retransmissionThreshold*/, const IO::Channels::IStreamChannelPtr& channel, int number,
    int lockLevel, const MultipleConnectionChannelHandler& handler)
    : IStreamChannel("[MultipleConnectionChannel " +
                     Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) + "] ")
    , m_mutex(TAVRIN_SOURCE_LOCATION, lockLevel)
    , m_service(service)
    , m_lockLevel(lockLevel)
    , m_handler(handler)
    // The core takes every chunk at once, so a read never waits for room; segments
    // that arrive in one read are acknowledged together.
    , m_receiveBufferSize(SegmentsPerTransfer * (segmentSize + MultipleConnectionSegmentHeader::Size))
    , m_core(MakeSettings(segmentSize, sendBufferSize, ownInitialSequence, readBufferSize, peerInitialSequence,
                          peerAcknowledgementThreshold),
             GetLogPrefix(), IO::RuntimeClock::now())
    , m_timer(IO::ManagedTimer::Create(service))
    , m_timerGeneration(0)
    , m_closed(false)
{
    Insert(m_core.AddConnection(number, IO::RuntimeClock::now()), channel, number);
}

MultipleConnectionChannel::~MultipleConnectionChannel()
{
    LogInfo("Destroyed");
}

void MultipleConnectionChannel::AddChannel(const IO::Channels::IStreamChannelPtr& channel, int number)
{
    Threading::ScopedLock lock(m_mutex);
    Insert(m_core.AddConnection(number, IO::RuntimeClock::now()), channel, number);
    Process();
}

void MultipleConnectionChannel::Insert(ConnectionId id, const IO::Channels::IStreamChannelPtr& channel, int number)
{
    Connection& connection = m_connections[id];
    connection.number = number;
    connection.stream = boost::make_shared<IO::Channels::ManagedStreamChannel>(channel);
    connection.receiveBuffer = boost::make_shared<Utility::SimpleBuffer>(m_receiveBufferSize);
    connection.reading = false;
}

// ---------------------------------------------------------------------------------
// Stream-channel operations.

IO::io_service& MultipleConnectionChannel::GetIOServiceImpl()
{
    return m_service;
}

IO::Channels::IStreamChannel& MultipleConnectionChannel::GetLowestLayerImpl()
{
    return *this;
}

const IO::Channels::IStreamChannel& MultipleConnectionChannel::GetLowestLayerImpl() const
{
    return *this;
}

int MultipleConnectionChannel::GetLockLevelImpl()
{
    return m_lockLevel;
}

void MultipleConnectionChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                                  const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_readHandler)
        return Post(handler, boost::asio::error::already_started, 0);
    const boost::optional<Core::Result> result =
        m_core.Read(static_cast<std::uint8_t*>(buffer.data()), buffer.size(), IO::RuntimeClock::now());
    if (result)
        Post(handler, result->error, result->bytes);
    else
        m_readHandler = handler;
    Process();
}

void MultipleConnectionChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                                   const IO::Channels::IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    const boost::optional<Core::Result> result =
        m_core.Write(static_cast<const std::uint8_t*>(buffer.data()), buffer.size(), IO::RuntimeClock::now());
    if (result)
        Post(handler, result->error, result->bytes);
    else
        m_writeHandler = handler;
    Process();
}

void MultipleConnectionChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    const boost::optional<boost::system::error_code> result = m_core.ShutdownWrite(IO::RuntimeClock::now());
    if (result)
        m_service.post(boost::bind(handler, *result));
    else
        m_shutdownHandler = handler;
    Process();
}

void MultipleConnectionChannel::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    m_core.Close(IO::RuntimeClock::now());
    Process();
    if (m_core.IsClosingGracefully())
    {
        // A clean end: the connections end by the protocol's closing rules, which
        // may still have to answer the peer; closing them now would cut the peer's
        // shut-down off. The channel keeps itself until they have ended.
        m_self = shared_from_this();
        return;
    }
    for (const auto& entry : m_connections)
    {
        LogDebug("Clos" + Number(entry.second.number));
        entry.second.stream->Close();
    }
    IO::Channels::ClosedChannelManager::Instance()->AddStreamChannel(shared_from_this());
}

void MultipleConnectionChannel::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_core.Abort(IO::RuntimeClock::now());
    Process();
    for (const auto& entry : m_connections)
    {
        LogDebug("Abrt" + Number(entry.second.number));
        entry.second.stream->Abort();
    }
    m_connections.clear();
    LetSelfGo();
}

void MultipleConnectionChannel::LetSelfGo()
{
    // Released on an I/O thread, never here under the mutex that it holds.
    if (m_self && !m_core.IsClosingGracefully())
        m_service.post([self = std::move(m_self)] {});
}

// ---------------------------------------------------------------------------------
// Driving the core.

void MultipleConnectionChannel::Process()
{
    m_core.TakeActions(m_actions);
    for (const Core::Action& action : m_actions)
    {
        const auto found = m_connections.find(action.connection);
        switch (action.type)
        {
        case Core::Action::SendSegment:
            if (found != m_connections.end())
                found->second.stream->AsyncWriteGathered(
                    action.segment->buffers, action.segment,
                    Utility::MakeWeakMethod(this, boost::bind(&MultipleConnectionChannel::OnWritten, _1,
                                                              action.connection, _2, _3)));
            break;
        case Core::Action::ShutdownConnection:
            if (found != m_connections.end())
                found->second.stream->AsyncShutdownWrite(Utility::MakeWeakMethod(
                    this, boost::bind(&MultipleConnectionChannel::OnShutdown, _1, action.connection, _2)));
            break;
        case Core::Action::DropConnection:
            // Dropping the handle aborts its channel.
            if (found != m_connections.end())
                m_connections.erase(found);
            break;
        case Core::Action::ReadCompleted:
            Post(m_readHandler, action.error, action.size);
            m_readHandler.clear();
            break;
        case Core::Action::WriteCompleted:
            Post(m_writeHandler, action.error, action.size);
            m_writeHandler.clear();
            break;
        case Core::Action::ShutdownCompleted:
            m_service.post(boost::bind(m_shutdownHandler, action.error));
            m_shutdownHandler.clear();
            break;
        case Core::Action::ConnectionLost:
            if (m_handler)
                m_service.post(boost::bind(m_handler, action.number));
            break;
        }
    }
    m_actions.clear();
    StartReads();
    Reschedule();
    LetSelfGo();
}

void MultipleConnectionChannel::StartReads()
{
    for (auto& entry : m_connections)
    {
        Connection& connection = entry.second;
        if (connection.reading || !m_core.WantsRead(entry.first))
            continue;
        connection.reading = true;
        connection.stream->AsyncReadSome(
            connection.receiveBuffer, 0, m_receiveBufferSize,
            Utility::MakeWeakMethod(this, boost::bind(&MultipleConnectionChannel::OnRead, _1, entry.first, _2, _3)));
    }
}

// m_timerExpiry is the expiry of the wait outstanding. The core's deadline moves on
// with nearly every acknowledgement; a wait that expires before it is kept, since
// waking the core early does no harm (it acts on deadlines reached only, and the
// wait is then set for the deadline of the time), while setting the timer anew for
// each acknowledgement would cost a cancelled wait and a system call every time.
void MultipleConnectionChannel::Reschedule()
{
    const boost::optional<Chrono::steady_clock::time_point> next = m_core.GetNextDeadline();
    if (next == m_timerExpiry || (next && m_timerExpiry && *m_timerExpiry <= *next))
        return;
    m_timerExpiry = next;
    ++m_timerGeneration;
    if (!next)
    {
        IO::CancelTimerQuietly(*m_timer);
        return;
    }
    m_timer->ExpiresAt(*next);
    m_timer->AsyncWait(Utility::MakeWeakMethod(
        this, boost::bind(&MultipleConnectionChannel::OnTimer, _1, m_timerGeneration, _2)));
}

void MultipleConnectionChannel::OnRead(ConnectionId id, const boost::system::error_code& error, std::size_t n)
{
    Threading::ScopedLock lock(m_mutex);
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    found->second.reading = false;
    const Chrono::steady_clock::time_point now = IO::RuntimeClock::now();
    // Bytes that came with an error count before it.
    Connection& connection = found->second;
    if (n > 0 && m_core.OnReceived(id, connection.receiveBuffer, n, now))
    {
        // The core holds bytes in place in that buffer: the next reads go to the other,
        // which the core has given up by now.
        std::swap(connection.receiveBuffer, connection.spareBuffer);
        if (!connection.receiveBuffer)
            connection.receiveBuffer = boost::make_shared<Utility::SimpleBuffer>(m_receiveBufferSize);
    }
    if (error)
        m_core.OnReceiveFailed(id, error, now);
    else if (n == 0)
        m_core.OnReceiveFailed(id, boost::asio::error::eof, now);
    Process();
}

void MultipleConnectionChannel::OnWritten(ConnectionId id, const boost::system::error_code& error, std::size_t)
{
    Threading::ScopedLock lock(m_mutex);
    m_core.OnSegmentWritten(id, error, IO::RuntimeClock::now());
    Process();
}

void MultipleConnectionChannel::OnShutdown(ConnectionId id, const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    m_core.OnConnectionShutdown(id, error);
    Process();
}

void MultipleConnectionChannel::OnTimer(std::uint64_t generation, const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    if (error || generation != m_timerGeneration)
        return;
    m_timerExpiry.reset();
    m_core.OnTimer(IO::RuntimeClock::now());
    Process();
}

// ---------------------------------------------------------------------------------
// Completions and logs.

void MultipleConnectionChannel::Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error,
                                     std::size_t n)
{
    m_service.post(boost::bind(handler, error, n));
}

void MultipleConnectionChannel::LogDebug(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace(), Utility::LogLevel::Debug})
        log(GetLogPrefix() + text);
}

void MultipleConnectionChannel::LogInfo(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace(), Utility::LogLevel::Info})
        log(GetLogPrefix() + text);
}

} // namespace Net
} // namespace Tavrin
