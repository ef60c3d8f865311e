/*
 * Binds several inner transports, one per factory, into one multiple-connection channel. Each
 * ConnectionInfo follows one inner transport through start, connection, loss and restart;
 * m_connections lists those still in play and m_numbered finds them by the number both sides use.
 * The channel needs a connected stream and the peer's parameters, and either may come last, so
 * TransportConnectedImpl and HandleTransportInfoImpl both can create it. State is changed under
 * m_mutex, while calls to the handler are noted in a Reports and made by Report once the lock is
 * released. Timers and the channel's loss callback refer to the transport only weakly.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnection.h"

#include "Endpoint/PeerToPeer/IPeerToPeerTransportVisitor.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportHandlerQueued.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnectionConnectionRecord.h"
#include "IO/ManagedTimer.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Random/CryptographicRandomGenerator.h"
#include "Utility/Random/RandomRealGenerator.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

const char* const kName = "MCC";
// An exclusive bound: a connection index must lie below it.
const int kMaxConnections = PeerToPeerTransportMultipleConnectionConnectionRecord::MaxConnections();
// The reconnect base stops doubling here: 5 s x 2^6 = 320 s.
const int kMaxDoublings = 6;

// The highest lock level among the inner transports, 0 when there are none. The constructor places
// its own level 2 above it: with inner levels 3 and 5 the mutex gets 7 and the channel 6, so that
// both stand above every inner transport called under the mutex.
int HighestLockLevel(const std::vector<IPeerToPeerTransportPtr>& transports)
{
    int level = 0;
    for (const IPeerToPeerTransportPtr& transport : transports)
        level = std::max(level, transport->GetLockLevel());
    return level;
}

// Keeps the order of the factories: the constructor pairs inner[i] with factories[i].
std::vector<IPeerToPeerTransportPtr> MakeInner(IO::io_service& service, PeerToPeerSessionRole role,
                                               const std::vector<IPeerToPeerTransportFactoryPtr>& factories)
{
    std::vector<IPeerToPeerTransportPtr> transports;
    for (const IPeerToPeerTransportFactoryPtr& factory : factories)
        transports.push_back(factory->Create(service, role));
    return transports;
}

// 1 to 2^31 - 1: the peer's record refuses 0.
std::uint32_t DrawInitialSequence()
{
    return 1 + Utility::CryptographicRandomGenerator::Instance()->NextUnsigned(0x7FFFFFFF);
}

// The stream of one connection as the channel gets it: it notes when it has failed
// or been let go, so that a loss the channel reports late is told apart from the
// connection's replacement under the same number. It holds the inner transport that
// the stream comes from: a channel that is closing at a clean end keeps its
// connections past this transport, and an inner transport destroyed meanwhile would
// abort its stream (the edge relay's WebSocket).
class TrackedStreamChannel : public IO::Channels::IStreamChannel
{
public:
    // Shared, because the stream and its pending completions may outlive the ConnectionInfo that
    // reads the flag.
    typedef boost::shared_ptr<std::atomic<bool>> Flag;

    TrackedStreamChannel(const IO::Channels::IStreamChannelPtr& inner, const Flag& dead,
                         const IPeerToPeerTransportPtr& transport)
        : IStreamChannel(Utility::MakeObjectLogPrefix("TrackedStreamChannel"))
        , m_inner(inner)
        , m_dead(dead)
        , m_transport(transport)
    {
    }

private:
    IO::io_service& GetIOServiceImpl() override { return m_inner->get_io_service(); }
    IStreamChannel& GetLowestLayerImpl() override { return m_inner->lowest_layer(); }
    // m_inner points to a non-const channel, so the cast is needed to pick the const overload of
    // lowest_layer().
    const IStreamChannel& GetLowestLayerImpl() const override
    {
        return static_cast<const IStreamChannel&>(*m_inner).lowest_layer();
    }
    int GetLockLevelImpl() override { return m_inner->GetLockLevel(); }
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        m_inner->async_read_some(buffer, Noting(handler));
    }
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        m_inner->async_write_some(buffer, Noting(handler));
    }
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        m_inner->async_shutdown_write(handler);
    }
    // The flag is set before the inner call, so that whatever runs as a result of closing already
    // sees the stream as dead. AbortImpl keeps the same order.
    void CloseImpl() override
    {
        *m_dead = true;
        m_inner->close();
    }
    void AbortImpl() override
    {
        *m_dead = true;
        m_inner->abort();
    }
    // Wraps a read or write handler so that an error marks the stream dead before the handler
    // runs; a loss reported from within that handler then finds the flag set. The lambda holds the
    // flag and the handler by value and not this object, so it stays valid if the object is gone
    // when the operation completes.
    IO::Channels::IOHandler Noting(const IO::Channels::IOHandler& handler) const
    {
        const Flag dead = m_dead;
        return [dead, handler](const boost::system::error_code& error, std::size_t n) {
            if (error)
                *dead = true;
            handler(error, n);
        };
    }

    const IO::Channels::IStreamChannelPtr m_inner;
    const Flag m_dead;
    const IPeerToPeerTransportPtr m_transport;
};

} // namespace

// What is known of one inner transport. The entry outlives the transport itself: DropInner empties
// the inner transport and stream, while the number, failure count and timers stay for the restart.
// m_connections and m_numbered point to the same entries, so a change through one list shows in
// the other.
struct PeerToPeerTransportMultipleConnection::ConnectionInfo
{
    IPeerToPeerTransportFactoryPtr factory;
    StreamChannelFromTransportGetter getter;
    // Set from the factory's position; on the responder it only counts once numbered is true.
    std::uint32_t number = 0;
    // Responder: whether the number came from the peer (it is then kept).
    bool numbered = false;
    // Empty between a drop and the restart, so users must test it first.
    IPeerToPeerTransportPtr inner;
    IO::Channels::IStreamChannelPtr stream;
    // Set once the channel has let the current stream go.
    TrackedStreamChannel::Flag streamDead;
    IO::IManagedTimerPtr connectTimer;
    IO::IManagedTimerPtr reconnectTimer;
    // Failures since the last connection: FailConnection raises it, TransportConnectedImpl sets it
    // back to 0, and ReconnectDelay turns it into a wait.
    int failureCount = 0;
    // Set when the inner transport has gathered its candidates; until then GetTransportInfoImpl
    // leaves the connection out.
    bool informationReady = false;
    // On the responder this can become true before StartImpl, when the peer's information arrives
    // early; StartImpl then starts exactly those connections.
    bool started = false;
    // Never cleared again: it decides in FailConnection between giving the connection up and
    // keeping it for a restart.
    bool hasConnected = false;
};

// Filled in under the mutex and delivered by Report without it, so that a handler can call back
// into the transport without meeting a held lock.
struct PeerToPeerTransportMultipleConnection::Reports
{
    bool gathered = false;
    // Owns the bytes, since the descriptor passed to the handler only refers to them.
    boost::optional<Utility::SimpleBuffer> info;
    bool connected = false;
    bool modified = false;
    bool failed = false;
    // "Connection failed" after a failure, "Connected failed" after a time-out.
    const char* failedText = "Connection failed";
};

// The definition is needed because boost::make_shared in CreateChannel takes its arguments by
// reference, which requires the constant to have an address.
const std::size_t PeerToPeerTransportMultipleConnection::SegmentSize;

PeerToPeerTransportMultipleConnection::duration PeerToPeerTransportMultipleConnection::ConnectTimeout()
{
    return boost::chrono::seconds(60);
}

// Shifts 5000 ms left by the failure count, held to 0..6, then scales it by r + 0.5. With one
// failure and r = 0.5 that is 10000 ms x 1.0 = 10 s; with none and r = 0 it is 2.5 s; with nine
// and r = 0.5 the count is cut to 6, giving 320 s. Clamping both arguments keeps the shift defined
// and the result between 2.5 s and 480 s.
PeerToPeerTransportMultipleConnection::duration PeerToPeerTransportMultipleConnection::ReconnectDelay(int failureCount,
                                                                                                       double r)
{
    const std::int64_t base = 5000LL << std::min(std::max(failureCount, 0), kMaxDoublings);
    const double jitter = std::min(std::max(r, 0.0), 1.0);
    return boost::chrono::milliseconds(static_cast<std::int64_t>(std::floor((jitter + 0.5) * static_cast<double>(base))));
}

// The generator is held by a shared pointer because boost::function copies its target: the copies
// of the jitter source then draw from one generator.
PeerToPeerTransportMultipleConnection::PeerToPeerTransportMultipleConnection(
    IO::io_service& service, PeerToPeerSessionRole role, const EndpointAddress& peer,
    const StreamChannelFromTransportGetter& getter, const std::vector<IPeerToPeerTransportFactoryPtr>& factories)
    : PeerToPeerTransportMultipleConnection(service, role, peer, getter, factories,
                                            [generator = boost::make_shared<Utility::RandomRealGenerator>()] {
                                                return generator->Next();
                                            })
{
}

// The inner transports are made here, ahead of the delegated constructor, because its constant
// lock level is computed from them.
PeerToPeerTransportMultipleConnection::PeerToPeerTransportMultipleConnection(
    IO::io_service& service, PeerToPeerSessionRole role, const EndpointAddress& peer,
    const StreamChannelFromTransportGetter& getter, const std::vector<IPeerToPeerTransportFactoryPtr>& factories,
    const JitterSource& jitter)
    : PeerToPeerTransportMultipleConnection(service, role, peer, getter, factories, jitter,
                                            MakeInner(service, role, factories))
{
}

// m_lockLevel must be declared before m_mutex, which is initialised with it. For the initiator the
// numbered list is complete from the start; the responder's stays empty until the peer's record
// assigns numbers.
PeerToPeerTransportMultipleConnection::PeerToPeerTransportMultipleConnection(
    IO::io_service& service, PeerToPeerSessionRole role, const EndpointAddress& peer,
    const StreamChannelFromTransportGetter& getter, const std::vector<IPeerToPeerTransportFactoryPtr>& factories,
    const JitterSource& jitter, const std::vector<IPeerToPeerTransportPtr>& inner)
    : m_lockLevel(2 + HighestLockLevel(inner))
    , m_mutex(boost::make_shared<Utility::HierarchicalMutex>(TAVRIN_SOURCE_LOCATION, m_lockLevel))
    , m_service(service)
    , m_role(role)
    , m_peer(peer)
    , m_logPrefix(Utility::MakeObjectLogPrefix("PeerToPeerTransportMultipleConnectionChannel"))
    , m_jitter(jitter)
    , m_ownInitialSequence(DrawInitialSequence())
    , m_peerInitialSequence(0)
    , m_peerSegmentSize(0)
    , m_gatheringReported(false)
    , m_informationHandedOut(false)
{
    for (std::size_t i = 0; i < factories.size(); ++i)
    {
        const ConnectionInfoPtr connection = boost::make_shared<ConnectionInfo>();
        connection->factory = factories[i];
        connection->getter = getter;
        connection->number = static_cast<std::uint32_t>(i);
        connection->inner = inner[i];
        m_connections.push_back(connection);
    }
    if (m_role == PeerToPeerSessionRole::Initiator)
        m_numbered = m_connections;
}

PeerToPeerTransportMultipleConnection::~PeerToPeerTransportMultipleConnection() = default;

Utility::Utf8String PeerToPeerTransportMultipleConnection::GetDisplayName() const
{
    return kName;
}

Utility::Utf8String PeerToPeerTransportMultipleConnection::GetNameImpl() const
{
    return kName;
}

IO::Channels::IStreamChannelPtr PeerToPeerTransportMultipleConnection::GetChannel()
{
    Threading::ScopedLock lock(*m_mutex);
    return m_channel;
}

std::vector<IPeerToPeerTransportPtr> PeerToPeerTransportMultipleConnection::GetTransports()
{
    Threading::ScopedLock lock(*m_mutex);
    std::vector<IPeerToPeerTransportPtr> transports;
    for (const ConnectionInfoPtr& connection : m_numbered)
    {
        // A slot is empty where the peer left a gap in the numbers, and an entry has no inner
        // transport while it waits for a restart.
        if (connection && connection->inner)
            transports.push_back(connection->inner);
    }
    return transports;
}

// The transport must already be owned by a shared_ptr, as shared_from_this needs it. Setting
// m_handler also opens the way for reports: ReportingConnection drops them while it is empty. The
// initiator starts every connection, the responder only those for which the peer's information has
// already come.
void PeerToPeerTransportMultipleConnection::StartImpl(const IPeerToPeerTransportHandlerPtr& handler)
{
    Threading::ScopedLock lock(*m_mutex);
    m_handler = handler;
    // Inner transports report through this wrapper, built on the io_service, and not to the
    // transport directly.
    m_queuedHandler = boost::make_shared<PeerToPeerTransportHandlerQueued>(
        m_service, boost::shared_ptr<IPeerToPeerTransportHandler>(shared_from_this()));
    const std::vector<ConnectionInfoPtr> connections = m_connections;
    for (const ConnectionInfoPtr& connection : connections)
    {
        if (m_role == PeerToPeerSessionRole::Initiator || connection->started)
        {
            connection->started = true;
            StartConnection(connection);
        }
    }
}

// Starts a first attempt or a restart. The inner transport is made here only if none exists: at
// the first start the constructor has made it, and on a restart HandleTransportInfoImpl may have.
void PeerToPeerTransportMultipleConnection::StartConnection(const ConnectionInfoPtr& connection)
{
    if (!connection->inner)
        connection->inner = connection->factory->Create(m_service, m_role);
    connection->inner->Start(m_queuedHandler);
    if (!connection->connectTimer)
        connection->connectTimer = IO::ManagedTimer::Create(m_service);
    connection->connectTimer->ExpiresFromNow(ConnectTimeout());
    // The timer is bound to the connection's name, not its entry, so that OnConnectTimeout looks
    // the connection up afresh and finds nothing if it has been given up. The weak reference keeps
    // a pending wait from holding the transport alive.
    connection->connectTimer->AsyncWait(Utility::MakeWeakMethod(
        boost::weak_ptr<PeerToPeerTransportMultipleConnection>(shared_from_this()),
        boost::bind(&PeerToPeerTransportMultipleConnection::OnConnectTimeout, boost::placeholders::_1,
                    connection->factory->GetName(), boost::placeholders::_2)));
}

// Takes the peer's channel parameters and passes each entry to the inner transport of that name;
// entries with an unknown name are skipped. It serves the first exchange as well as later records
// with a single connection, including those by which the initiator announces a restart.
PeerToPeerTerminationReason PeerToPeerTransportMultipleConnection::HandleTransportInfoImpl(
    Utility::ConstBufferDescriptor info)
{
    // Parsed before the lock and before any change, so a record that throws here leaves the state
    // as it was.
    const PeerToPeerTransportInfoMultipleConnectionRecord record(info);
    bool connected = false;
    {
        Threading::ScopedLock lock(*m_mutex);
        // Both start at 0, which stands for no record received yet; the channel is not created
        // before they are set.
        m_peerSegmentSize = record.GetMaxSegmentSize();
        m_peerInitialSequence = record.GetInitialSequence();
        bool anyStream = false;
        for (const PeerToPeerTransportMultipleConnectionConnectionRecord& entry : record.GetConnections())
        {
            const ConnectionInfoPtr connection = FindByName(entry.GetTransportName());
            if (!connection)
                continue;
            if (m_role == PeerToPeerSessionRole::Responder)
            {
                // The cast to unsigned lets one comparison cover both ends: an index of -1 becomes
                // 4294967295 and is refused like one that is too large. The check also bounds the
                // resize below.
                const std::uint32_t index = static_cast<std::uint32_t>(entry.GetIndex());
                if (index >= static_cast<std::uint32_t>(kMaxConnections))
                    continue;
                // Each inner transport keeps the first number it was given, and one
                // number holds one transport: a record that would move one, or put a
                // second on a number, is ignored.
                if (connection->numbered && connection->number != index)
                    continue;
                if (m_numbered.size() > index && m_numbered[index] && m_numbered[index] != connection)
                    continue;
                connection->number = index;
                connection->numbered = true;
                // Numbers may arrive in any order: if the first is 2, the list grows to three
                // slots and slots 0 and 1 stay empty, which is why the loops over m_numbered test
                // each pointer.
                if (m_numbered.size() < index + 1)
                    m_numbered.resize(index + 1);
                m_numbered[index] = connection;
            }
            // After a drop the entry has no inner transport. A new one is made and given the
            // peer's information before it is started.
            if (!connection->inner)
                connection->inner = connection->factory->Create(m_service, m_role);
            connection->inner->HandleTransportInfo(Utility::ConstBufferDescriptor(entry.GetTransportInfo()));
            if (!connection->started)
            {
                // Only the responder is started from here, and only if StartImpl has run;
                // otherwise the mark tells StartImpl to do it. The initiator's connections are
                // started by StartImpl or the reconnect timer.
                connection->started = true;
                if (m_role == PeerToPeerSessionRole::Responder && m_handler)
                    StartConnection(connection);
            }
            anyStream = anyStream || static_cast<bool>(connection->stream);
        }
        // The case in which a connection was up before the peer's parameters came: its stream has
        // been waiting in the entry, and TransportConnectedImpl could not create the channel.
        if (!m_channel && anyStream && m_peerInitialSequence != 0)
        {
            CreateChannel();
            connected = static_cast<bool>(m_handler);
        }
    }
    if (connected)
    {
        // Sent only now that the scope above has released the mutex, since Report locks it again.
        Reports reports;
        reports.connected = true;
        Report(reports);
    }
    return PeerToPeerTerminationReason::Success;
}

// Collects the connections whose gathering is complete; the list may be empty. Once it has been
// called, a connection that becomes ready later is announced on its own by
// CandidateGatheringCompleteImpl.
Utility::SimpleBuffer PeerToPeerTransportMultipleConnection::GetTransportInfoImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord> entries;
    for (const ConnectionInfoPtr& connection : m_numbered)
    {
        if (!connection || !connection->inner || !connection->informationReady)
            continue;
        const Utility::SimpleBuffer bytes = connection->inner->GetTransportInfo();
        entries.emplace_back(connection->inner->GetName(), static_cast<std::int32_t>(connection->number),
                             Utility::ConstBufferDescriptor(bytes));
    }
    m_informationHandedOut = true;
    return Utility::SerializeToBuffer(PeerToPeerTransportInfoMultipleConnectionRecord(
        static_cast<std::uint32_t>(SegmentSize), m_ownInitialSequence, entries));
}

// Builds a full record with a single entry. It repeats our segment size and initial sequence, so
// the peer can handle it just like the first record.
Utility::SimpleBuffer PeerToPeerTransportMultipleConnection::OneConnectionInfo(const ConnectionInfoPtr& connection,
                                                                               Utility::ConstBufferDescriptor bytes)
{
    const std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord> entries{
        PeerToPeerTransportMultipleConnectionConnectionRecord(connection->factory->GetName(),
                                                              static_cast<std::int32_t>(connection->number), bytes)};
    return Utility::SerializeToBuffer(PeerToPeerTransportInfoMultipleConnectionRecord(
        static_cast<std::uint32_t>(SegmentSize), m_ownInitialSequence, entries));
}

// There is one component, numbered 1. m_channel is assigned once and never emptied, so the answer
// stays true after the first connection even when connections are lost.
bool PeerToPeerTransportMultipleConnection::IsConnectedImpl(int component)
{
    Threading::ScopedLock lock(*m_mutex);
    return component == 1 && m_channel;
}

void PeerToPeerTransportMultipleConnection::CloseImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    if (m_channel)
        m_channel->close();
    // Goes through m_connections rather than m_numbered, because the responder's inner transports
    // exist before they have numbers.
    for (const ConnectionInfoPtr& connection : m_connections)
    {
        // A stream in the channel is the channel's to end: at a clean end it may
        // still carry the peer's last acknowledgement.
        if (connection->inner && !(m_channel && connection->stream))
            connection->inner->Close();
    }
}

// Unlike CloseImpl, this ends every inner transport, including those whose streams are in the
// channel.
void PeerToPeerTransportMultipleConnection::AbortImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    if (m_channel)
        m_channel->abort();
    for (const ConnectionInfoPtr& connection : m_connections)
    {
        if (connection->inner)
            connection->inner->Abort();
    }
}

void PeerToPeerTransportMultipleConnection::AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor)
{
    visitor.VisitMultipleConnection(content, component, *this);
}

// The first inner transport to finish triggers the gathering report, so the session need not wait
// for the slowest. If the information was already handed out without this connection, its own
// record follows.
void PeerToPeerTransportMultipleConnection::CandidateGatheringCompleteImpl(const IPeerToPeerTransportPtr& transport)
{
    Reports reports;
    {
        Threading::ScopedLock lock(*m_mutex);
        const ConnectionInfoPtr connection = ReportingConnection(transport);
        if (!connection)
            return;
        connection->informationReady = true;
        if (!m_gatheringReported)
            m_gatheringReported = reports.gathered = true;
        if (m_informationHandedOut)
        {
            const Utility::SimpleBuffer bytes = transport->GetTransportInfo();
            reports.info = OneConnectionInfo(connection, Utility::ConstBufferDescriptor(bytes));
        }
    }
    Report(reports);
}

// Ends the attempt: the failure count and both timers are cleared, and the stream is wrapped for
// tracking. The stream then joins the existing channel, or becomes the first of a new one if the
// peer's parameters are known, or waits in its entry for HandleTransportInfoImpl.
void PeerToPeerTransportMultipleConnection::TransportConnectedImpl(const IPeerToPeerTransportPtr& transport)
{
    Reports reports;
    {
        Threading::ScopedLock lock(*m_mutex);
        const ConnectionInfoPtr connection = ReportingConnection(transport);
        if (!connection)
            return;
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + connection->factory->GetDisplayName() + " Connected");
        connection->hasConnected = true;
        connection->failureCount = 0;
        connection->connectTimer.reset();
        connection->reconnectTimer.reset();
        const IO::Channels::IStreamChannelPtr stream = connection->getter(transport);
        // A new flag for each stream, so that the end of an earlier stream under the same number
        // does not mark this one.
        connection->streamDead = boost::make_shared<std::atomic<bool>>(false);
        connection->stream = stream ? boost::make_shared<TrackedStreamChannel>(stream, connection->streamDead,
                                                                               connection->inner)
                                    : IO::Channels::IStreamChannelPtr();
        // The getter may yield no stream; nothing is then joined or reported.
        if (!connection->stream)
            return;
        if (m_channel)
        {
            m_channel->AddChannel(connection->stream, static_cast<int>(connection->number));
            reports.modified = true;
        }
        else if (m_peerSegmentSize != 0)
        {
            CreateChannel();
            reports.connected = true;
        }
    }
    Report(reports);
}

void PeerToPeerTransportMultipleConnection::TransportModifiedImpl(const IPeerToPeerTransportPtr&)
{
    {
        Threading::ScopedLock lock(*m_mutex);
        if (!m_handler)
            return;
    }
    Reports reports;
    reports.modified = true;
    Report(reports);
}

// FailConnection decides the report: modified while the transport goes on, failed when nothing is
// left.
void PeerToPeerTransportMultipleConnection::TransportFailedImpl(const IPeerToPeerTransportPtr& transport)
{
    Reports reports;
    {
        Threading::ScopedLock lock(*m_mutex);
        const ConnectionInfoPtr connection = ReportingConnection(transport);
        if (!connection)
            return;
        (FailConnection(connection) ? reports.modified : reports.failed) = true;
    }
    Report(reports);
}

void PeerToPeerTransportMultipleConnection::HaveTransportInfoImpl(const IPeerToPeerTransportPtr& transport,
                                                                  Utility::ConstBufferDescriptor info)
{
    Reports reports;
    {
        Threading::ScopedLock lock(*m_mutex);
        const ConnectionInfoPtr connection = ReportingConnection(transport);
        if (!connection)
            return;
        reports.info = OneConnectionInfo(connection, info);
    }
    Report(reports);
}

// Compares by identity, so a report from a transport that DropInner has replaced finds no entry.
// An entry without an inner transport never matches, not even an empty argument.
PeerToPeerTransportMultipleConnection::ConnectionInfoPtr PeerToPeerTransportMultipleConnection::FindByTransport(
    const IPeerToPeerTransportPtr& transport) const
{
    for (const ConnectionInfoPtr& connection : m_connections)
    {
        if (connection->inner && connection->inner == transport)
            return connection;
    }
    return ConnectionInfoPtr();
}

PeerToPeerTransportMultipleConnection::ConnectionInfoPtr PeerToPeerTransportMultipleConnection::ReportingConnection(
    const IPeerToPeerTransportPtr& transport) const
{
    return m_handler ? FindByTransport(transport) : ConnectionInfoPtr();
}

PeerToPeerTransportMultipleConnection::ConnectionInfoPtr PeerToPeerTransportMultipleConnection::FindByName(
    const std::string& name) const
{
    for (const ConnectionInfoPtr& connection : m_connections)
    {
        if (connection->factory->GetName() == name)
            return connection;
    }
    return ConnectionInfoPtr();
}

// Clearing started lets the responder start the connection again when new information arrives.
// Clearing informationReady keeps the entry out of GetTransportInfoImpl until the next inner
// transport has gathered.
void PeerToPeerTransportMultipleConnection::DropInner(const ConnectionInfoPtr& connection)
{
    // A transport let go is ended here: nothing else would stop an ICE agent or a
    // WebSocket that is still running.
    if (connection->inner)
        connection->inner->Abort();
    connection->inner.reset();
    connection->stream.reset();
    connection->streamDead.reset();
    connection->informationReady = false;
    connection->started = false;
}

// Pass a pointer of your own, as the callers do, and not a reference to an element of
// m_connections: the erase below moves the elements. A connection that never connected is removed,
// and the result is then false if it was the last and no channel exists. One that had connected
// stays listed.
bool PeerToPeerTransportMultipleConnection::FailConnection(const ConnectionInfoPtr& connection)
{
    Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + connection->factory->GetDisplayName() +
                                             " Connection Failed");
    ++connection->failureCount;
    connection->connectTimer.reset();
    DropInner(connection);
    if (!connection->hasConnected)
    {
        m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
        return !m_connections.empty() || m_channel;
    }
    // The count was raised above, so the first restart after a failure waits 5 to 15 s. The
    // responder sets no timer and waits for the initiator's new information.
    if (m_role == PeerToPeerSessionRole::Initiator)
        ScheduleReconnect(connection);
    return true;
}

// Reads the failure count without raising it. After a loss reported by the channel, with a count
// of 0, the wait is therefore 2.5 to 7.5 s.
void PeerToPeerTransportMultipleConnection::ScheduleReconnect(const ConnectionInfoPtr& connection)
{
    if (!connection->reconnectTimer)
        connection->reconnectTimer = IO::ManagedTimer::Create(m_service);
    connection->reconnectTimer->ExpiresFromNow(ReconnectDelay(connection->failureCount, m_jitter()));
    connection->reconnectTimer->AsyncWait(Utility::MakeWeakMethod(
        boost::weak_ptr<PeerToPeerTransportMultipleConnection>(shared_from_this()),
        boost::bind(&PeerToPeerTransportMultipleConnection::OnReconnectTimer, boost::placeholders::_1,
                    connection->factory->GetName(), boost::placeholders::_2)));
}

// Needs at least one numbered connection with a stream, because it takes ready.front(). Both
// callers see to that: the initiator's connections are numbered from the start, and the responder
// starts none before it has a number. They also call it only while m_channel is empty.
void PeerToPeerTransportMultipleConnection::CreateChannel()
{
    std::vector<ConnectionInfoPtr> ready;
    for (const ConnectionInfoPtr& connection : m_numbered)
    {
        if (connection && connection->stream)
            ready.push_back(connection);
    }
    const boost::weak_ptr<PeerToPeerTransportMultipleConnection> self = shared_from_this();
    // The transport owns the channel, which holds this callback; a strong reference here would
    // form a cycle and keep both alive.
    const Net::MultipleConnectionChannelHandler onLoss = [self](int number) {
        if (const auto transport = self.lock())
            transport->OnChannelLoss(number);
    };
    m_channel = boost::make_shared<Net::MultipleConnectionChannel>(
        m_service, SegmentSize, 8 * SegmentSize, m_ownInitialSequence, 4 * SegmentSize, m_peerInitialSequence,
        static_cast<std::size_t>(m_peerSegmentSize), SegmentSize, ready.front()->stream,
        static_cast<int>(ready.front()->number), m_lockLevel - 1, onLoss);
    // The first stream went into the constructor; any others that connected before the channel
    // existed join here.
    for (std::size_t i = 1; i < ready.size(); ++i)
        m_channel->AddChannel(ready[i]->stream, static_cast<int>(ready[i]->number));
}

// An error means that the wait did not run out, as when the timer was cancelled, and needs no
// action. FailConnection returns true while the transport goes on, hence the negation.
void PeerToPeerTransportMultipleConnection::OnConnectTimeout(const std::string& name,
                                                             const boost::system::error_code& error)
{
    if (error)
        return;
    Reports reports;
    {
        Threading::ScopedLock lock(*m_mutex);
        const ConnectionInfoPtr connection = FindByName(name);
        if (!connection)
            return;
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + connection->factory->GetDisplayName() +
                                                 " Connection timed out");
        reports.failed = !FailConnection(connection);
        reports.failedText = "Connected failed";
    }
    if (reports.failed)
        Report(reports);
}

void PeerToPeerTransportMultipleConnection::OnReconnectTimer(const std::string& name,
                                                             const boost::system::error_code& error)
{
    if (error)
        return;
    Threading::ScopedLock lock(*m_mutex);
    const ConnectionInfoPtr connection = FindByName(name);
    if (!connection)
        return;
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + connection->factory->GetDisplayName() + " Reconnecting");
    // DropInner cleared the mark. If the peer's information has arrived during the wait,
    // StartConnection uses the inner transport already made for it.
    connection->started = true;
    StartConnection(connection);
}

// Called by the channel with the number of the lost connection, or with -1 for all of them. Each
// one hit loses its inner transport, and for a single number the initiator schedules a restart.
void PeerToPeerTransportMultipleConnection::OnChannelLoss(int number)
{
    {
        Threading::ScopedLock lock(*m_mutex);
        if (!m_handler)
            return;
        for (const ConnectionInfoPtr& connection : m_connections)
        {
            if (number != -1 && static_cast<int>(connection->number) != number)
                continue;
            // The loss of a stream that a newer one has replaced since (the channel
            // let the old one go when the new one joined) leaves the new one be.
            if (number != -1 && connection->streamDead && !*connection->streamDead)
                continue;
            if (connection->inner)
            {
                Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + connection->factory->GetDisplayName() +
                                                         " Failed");
                DropInner(connection);
            }
            if (m_role != PeerToPeerSessionRole::Initiator)
                continue;
            if (number == -1)
            {
                // Nothing is restarted after -1, and timers still running are dropped too: the
                // channel is not created a second time, so new streams would have none to join.
                connection->connectTimer.reset();
                connection->reconnectTimer.reset();
            }
            else
            {
                ScheduleReconnect(connection);
            }
        }
    }
    Reports reports;
    reports.modified = true;
    Report(reports);
}

// Copies the handler under the mutex and calls it without, so the copy keeps the handler alive
// during the calls. The order matters: gathering is announced before a connection's information,
// and that before the connected report. Without a handler the reports are dropped.
void PeerToPeerTransportMultipleConnection::Report(const Reports& reports)
{
    IPeerToPeerTransportHandlerPtr handler;
    {
        Threading::ScopedLock lock(*m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return;
    const IPeerToPeerTransportPtr self = shared_from_this();
    if (reports.gathered)
        handler->CandidateGatheringComplete(self);
    if (reports.info)
        handler->HaveTransportInfo(self, Utility::ConstBufferDescriptor(*reports.info));
    if (reports.connected)
    {
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Connected");
        handler->TransportConnected(self);
    }
    if (reports.modified)
    {
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Connection modified");
        handler->TransportModified(self);
    }
    if (reports.failed)
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + reports.failedText);
        handler->TransportFailed(self);
    }
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
