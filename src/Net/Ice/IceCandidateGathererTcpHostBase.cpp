/*
 * Gathers TCP host candidates from the local network interfaces and accepts the connections that
 * reach them. StartGathering posts GatherCandidates, which binds a socket for nearly every
 * candidate, starts accepting on the listening ones and reports them in one batch. From then on
 * AcceptNext and AcceptCompletion alternate for each listening socket, with TakeConnection turning
 * an accepted socket into a STUN transport. The acceptor map, the finished streams and the stop
 * flag are shared under one mutex. A stream has to be marked finished before its acceptors are
 * released.
 */
#include "Net/Ice/IceCandidateGathererTcpHostBase.h"

#include "IO/ManagedTimer.h"
#include "Net/Ice/IceCandidateManagerTcpActiveOpen.h"
#include "Net/Ice/IceCandidateManagerTcpPassiveOpen.h"
#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Sockets/AddressReuse.h"
#include "Net/Sockets/ManagedTcpAcceptor.h"
#include "Net/Sockets/TcpAcceptor.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolTcpFactoryBase.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// Takes the overload with an error code, as the other one throws, and the callers are already
// dropping the connection and have no use for a failure.
void CloseQuietly(Sockets::TcpSocket& socket)
{
    boost::system::error_code ignored;
    socket.close(ignored);
}

} // namespace

// The two managers are created once and shared by all candidates of this gatherer. The Nagle
// setting is read here only, with true as the default, so a later change of the configuration does
// not reach an existing gatherer.
IceCandidateGathererTcpHostBase::IceCandidateGathererTcpHostBase(const Utility::Utf8String& name)
    : m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(4500)),
      m_activeOpenManager(boost::make_shared<IceCandidateManagerTcpActiveOpen>()),
      m_passiveOpenManager(boost::make_shared<IceCandidateManagerTcpPassiveOpen>()),
      m_disableNagle(Utility::ConfigurationManager::Instance()->InternalGet(
          Stun::StunTransportProtocolTcpFactoryBase::DisableNagleKey, true)),
      m_name(name), m_activeGatherings(0), m_stopped(false)
{
}

IceCandidateGathererTcpHostBase::~IceCandidateGathererTcpHostBase() = default;

// Counts the run before it is posted, so IsGathering is true as soon as this returns. The posted
// call holds strong references to the gatherer and the context, so both live until it has run;
// shared_from_this needs the gatherer to be owned by a shared_ptr.
void IceCandidateGathererTcpHostBase::StartGathering(const IceCandidateGathererContextPtr& context,
                                                     std::int32_t streamId, std::int32_t componentCount)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_activeGatherings == 0)
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(m_name + " Candidate gathering started");
    ++m_activeGatherings;
    context->StunAgent->GetIoService().post(boost::bind(&IceCandidateGathererTcpHostBase::GatherCandidates,
                                                        shared_from_this(), context, streamId, componentCount));
}

// After Stop this is false even if a posted run is still waiting, because that run will find the
// flag and add nothing.
bool IceCandidateGathererTcpHostBase::IsGathering()
{
    Threading::ScopedLock lock(m_mutex);
    return !m_stopped && m_activeGatherings > 0;
}

// Nothing to do: the candidates here come from the network interfaces, not from other candidates.
void IceCandidateGathererTcpHostBase::OnLocalCandidates(const IceCandidateGathererContextPtr&,
                                                        const std::vector<IIceLocalCandidatePtr>&)
{
}

void IceCandidateGathererTcpHostBase::OnRemoteCandidates(const IceCandidateGathererContextPtr&,
                                                         const std::vector<IIceCandidatePtr>&)
{
}

// Sets only the flag, which IsStreamFinished applies to every stream. A posted run then gathers
// nothing, and an accept that completes later closes its socket and is not renewed.
void IceCandidateGathererTcpHostBase::Stop()
{
    Threading::ScopedLock lock(m_mutex);
    m_stopped = true;
}

void IceCandidateGathererTcpHostBase::OnChecksCompleted(const IceCandidateGathererContextPtr&, std::int32_t streamId,
                                                        const std::vector<IIceCandidatePairPtr>&)
{
    // Unlike the two methods below, this leaves the acceptors in the map: new connections are
    // turned away, but those already taken stay with their entries.
    MarkFinished(streamId);
}

void IceCandidateGathererTcpHostBase::ReleaseUnselected(const IceCandidateGathererContextPtr&, std::int32_t streamId,
                                                        const std::vector<IIceCandidatePairPtr>&)
{
    // Marked first, then released. In the other order a posted gathering could run between the two
    // calls and add acceptors that this release has already missed.
    MarkFinished(streamId);
    ReleaseStreamAcceptors(streamId);
}

void IceCandidateGathererTcpHostBase::OnStreamStopped(const IceCandidateGathererContextPtr&, std::int32_t streamId)
{
    // The same order as in ReleaseUnselected, for the same reason.
    MarkFinished(streamId);
    ReleaseStreamAcceptors(streamId);
}

void IceCandidateGathererTcpHostBase::MarkFinished(std::int32_t streamId)
{
    Threading::ScopedLock lock(m_mutex);
    // Nothing here takes an id out again, so a finished stream id cannot gather a second time on
    // this object. Marking it twice changes nothing.
    m_finishedStreams.insert(streamId);
}

// Reads shared state without locking, so the caller must hold m_mutex.
bool IceCandidateGathererTcpHostBase::IsStreamFinished(std::int32_t streamId) const
{
    return m_stopped || m_finishedStreams.count(streamId) != 0;
}

void IceCandidateGathererTcpHostBase::ReleaseStreamAcceptors(std::int32_t streamId)
{
    // Destroyed outside the lock: closing a listening socket ends its pending accept.
    std::vector<AcceptorEntryPtr> released;
    {
        Threading::ScopedLock lock(m_mutex);
        for (auto it = m_acceptors.begin(); it != m_acceptors.end();)
        {
            if (it->first->GetStreamId() == streamId)
            {
                // This copy keeps the entry alive past the erase, until the vector goes out of
                // scope after the lock.
                released.push_back(it->second);
                // erase invalidates the iterator and returns the next one, so this branch must not
                // advance it as well.
                it = m_acceptors.erase(it);
            }
            else
                ++it;
        }
    }
}

// Passing true turns Nagle's algorithm off, so small messages are sent without waiting for earlier
// data to be acknowledged.
void IceCandidateGathererTcpHostBase::SetNoDelay(Sockets::TcpSocket& socket, bool enable,
                                                 boost::system::error_code& error)
{
    socket.set_option(boost::asio::ip::tcp::no_delay(enable), error);
}

// With address reuse, each component gets an active, a passive and a simultaneous candidate per
// accepted address: one address and two components make six candidates on six sockets. Without it
// there are four candidates and only two sockets, as the active ones have none and simultaneous
// ones are left out.
void IceCandidateGathererTcpHostBase::GatherCandidates(const IceCandidateGathererContextPtr& context,
                                                       std::int32_t streamId, std::int32_t componentCount)
{
    std::vector<IIceLocalCandidatePtr> batch;
    {
        Threading::ScopedLock lock(m_mutex);
        // Lowered before the check for a finished stream, so a run that gathers nothing is counted
        // off too. The mutex is held until the sockets are set up, so IsGathering cannot see the
        // lower count earlier.
        if (--m_activeGatherings == 0)
            Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(m_name + " Candidate gathering stopped");
        if (IsStreamFinished(streamId))
            return;
        const bool reuse = Sockets::IsReuseAddressSupported();
        const std::vector<IceLocalAddress> records = context->NetworkInterfaceManager->GetInterfaces();
        for (const IceLocalAddress& record : records)
        {
            if (componentCount < 1 || !AcceptsAddress(record))
                continue;
            const Stun::StunAddress& address = record.address;
            // A candidate on a socket of its own; a listening one accepts from now on.
            const auto offer = [&](std::int32_t component, IceTcpType type, const IIceCandidateManagerPtr& manager,
                                   bool listening) {
                // A socket that cannot be created costs only this one candidate; CreateTcpAcceptor
                // has logged the reason, and the loop goes on.
                if (const boost::shared_ptr<Sockets::TcpAcceptor> socket = CreateTcpAcceptor(context, address))
                {
                    // The socket was bound to port 0, so the port the system chose has to be read
                    // back from it.
                    const IIceLocalCandidatePtr candidate = CreateHostCandidate(
                        context, streamId, component, address, type, socket->local_endpoint().port(), manager);
                    // Accepting starts before the candidate enters the batch, so a peer that
                    // learns of it later finds the port already open.
                    StartAccepting(context, candidate, socket, listening);
                    batch.push_back(candidate);
                }
            };
            for (std::int32_t component = 1; component <= componentCount; ++component)
            {
                // With reuse, even an active candidate gets a bound socket, which gives it a real
                // port that outgoing connections can share.
                if (reuse)
                    offer(component, IceTcpType::Active, m_activeOpenManager, false);
                else
                {
                    // RFC 6544: an active candidate without a port of its own.
                    batch.push_back(CreateHostCandidate(context, streamId, component, address, IceTcpType::Active, 9,
                                                        m_activeOpenManager));
                }
                offer(component, IceTcpType::Passive, m_passiveOpenManager, true);
                // A simultaneous candidate both listens and connects from the same port, which
                // takes address reuse. It listens like a passive one but belongs to the
                // active-open manager.
                if (reuse)
                    offer(component, IceTcpType::Simultaneous, m_activeOpenManager, true);
            }
        }
    }
    // Reported once for all addresses and components and after the mutex is released, so
    // Completion may call back into this object. An empty batch is not reported.
    if (!batch.empty())
        context->Completion(batch);
}

// Each step runs only if the ones before it succeeded, so the error logged at the end is the first
// one. On failure the result is null and the half-prepared socket closes with its last reference.
boost::shared_ptr<Sockets::TcpAcceptor>
IceCandidateGathererTcpHostBase::CreateTcpAcceptor(const IceCandidateGathererContextPtr& context,
                                                   const Stun::StunAddress& address)
{
    const boost::shared_ptr<Sockets::TcpAcceptor> acceptor =
        boost::make_shared<Sockets::TcpAcceptor>(context->StunAgent->GetIoService());
    // Port 0 lets the system pick a free port at bind.
    const boost::asio::ip::tcp::endpoint endpoint(address.GetAddress(), 0);
    boost::system::error_code error;
    acceptor->open(endpoint.protocol(), error);
    // An IPv4 peer must never reach an IPv6 candidate as a mapped address.
    if (!error && address.IsIPv6())
        acceptor->set_option(boost::asio::ip::v6_only(true), error);
    // The address options belong between open and bind: before open there is no socket to set them
    // on, and after bind they come too late for the choice of address.
    if (!error && Sockets::IsReuseAddressSupported())
        Sockets::SetReuseAddress(*acceptor, true, error);
    if (!error)
        Sockets::SetExclusiveAddressUse(*acceptor, false, error);
    if (!error)
        acceptor->bind(endpoint, error);
    if (error)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(
            error, m_name + " Failed to create TCP listening socket on " + address.ToString());
        return boost::shared_ptr<Sockets::TcpAcceptor>();
    }
    return acceptor;
}

// Foundation and priority both follow the preference type, while the candidate is reported with
// GetCandidateType, so a derived class can rank its candidates differently from the type it shows.
IIceLocalCandidatePtr IceCandidateGathererTcpHostBase::CreateHostCandidate(
    const IceCandidateGathererContextPtr& context, std::int32_t streamId, std::int32_t componentId,
    const Stun::StunAddress& address, IceTcpType tcpType, std::uint16_t port,
    const IIceCandidateManagerPtr& candidateManager)
{
    const std::string foundation = context->FoundationManager->GetFoundation(GetPreferenceType(), tcpType, address);
    const std::uint32_t priority = context->PriorityCalculator->ComputeTcpPriority(
        static_cast<std::uint32_t>(componentId), GetPreferenceType(), address, tcpType);
    return boost::make_shared<IceLocalCandidate>(streamId, componentId, foundation, Stun::StunProtocolType::Tcp,
                                                 GetCandidateType(), GetPreferenceType(), tcpType, priority, address,
                                                 port, candidateManager);
}

// Runs under m_mutex, as it changes the acceptor map.
void IceCandidateGathererTcpHostBase::StartAccepting(const IceCandidateGathererContextPtr& context,
                                                     const IIceLocalCandidatePtr& candidate,
                                                     const boost::shared_ptr<Sockets::TcpAcceptor>& acceptor,
                                                     bool listening)
{
    const AcceptorEntryPtr entry = boost::make_shared<AcceptorEntry>();
    entry->handle = boost::make_shared<Sockets::ManagedTcpAcceptor>(acceptor);
    if (listening)
    {
        boost::system::error_code error;
        entry->handle->Listen(ListenBacklog, error);
        if (error)
        {
            // The candidate stays reported; its socket closes with the handle.
            Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(error, m_name + " Accept failed");
            return;
        }
        // The accept is started before the entry is in the map. AcceptCompletion needs the mutex
        // held here, so it cannot look for the entry until it has been stored.
        AcceptNext(context, candidate, *entry->handle);
    }
    // An Active candidate's socket stays bound, never listening, as long as its entry.
    m_acceptors[candidate] = entry;
}

// Starts a single accept; the next one follows from AcceptCompletion. The new socket is bound into
// the handler, which keeps it alive while the accept is pending, whereas the context is held
// weakly.
void IceCandidateGathererTcpHostBase::AcceptNext(const IceCandidateGathererContextPtr& context,
                                                 const IIceLocalCandidatePtr& candidate,
                                                 Sockets::ManagedTcpAcceptor& handle)
{
    const boost::shared_ptr<Sockets::TcpSocket> socket =
        boost::make_shared<Sockets::TcpSocket>(context->StunAgent->GetIoService());
    handle.AsyncAccept(*socket, boost::bind(&IceCandidateGathererTcpHostBase::AcceptCompletion,
                                            Utility::WeakHandler<IceCandidateGathererTcpHostBase>(this),
                                            boost::placeholders::_1, socket,
                                            IceCandidateGathererContextWeakPtr(context), candidate));
}

void IceCandidateGathererTcpHostBase::AcceptCompletion(const boost::system::error_code& error,
                                                       const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                       const IceCandidateGathererContextWeakPtr& weakContext,
                                                       const IIceLocalCandidatePtr& candidate)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    // Declared before the lock, so it is destroyed after it: the entry's listening socket and
    // connections are let go with the mutex free.
    AcceptorEntryPtr released;
    Threading::ScopedLock lock(m_mutex);
    // Comes before the error check on purpose of order: releasing a stream's acceptors aborts
    // their pending accepts, and those aborts should end here and not be logged as failures.
    if (IsStreamFinished(candidate->GetStreamId()))
    {
        CloseQuietly(*socket);
        return;
    }
    const auto found = m_acceptors.find(candidate);
    if (error)
    {
        // An error ends accepting for this candidate: the entry leaves the map and no further
        // accept is started.
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(error, m_name + " Accept failed");
        if (found != m_acceptors.end())
        {
            released = found->second;
            m_acceptors.erase(found);
        }
        return;
    }
    // Without an entry there is nowhere to keep the connection and no handle to accept on, so the
    // socket is closed and the chain ends.
    if (found == m_acceptors.end())
    {
        CloseQuietly(*socket);
        return;
    }
    const AcceptorEntryPtr entry = found->second;
    TakeConnection(context, candidate, *entry, socket);
    // Accepts again whether or not the connection was kept, so one refused or broken peer does not
    // stop the listener.
    AcceptNext(context, candidate, *entry->handle);
}

// Runs under m_mutex, called from AcceptCompletion. Each early return gives up this one socket
// only.
void IceCandidateGathererTcpHostBase::TakeConnection(const IceCandidateGathererContextPtr& context,
                                                     const IIceLocalCandidatePtr& candidate, AcceptorEntry& entry,
                                                     const boost::shared_ptr<Sockets::TcpSocket>& socket)
{
    if (!entry.connections.Admit(m_name, candidate))
    {
        CloseQuietly(*socket);
        return;
    }
    boost::system::error_code error;
    SetNoDelay(*socket, m_disableNagle, error);
    if (error)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(error, m_name + " Set nagle failed");
        CloseQuietly(*socket);
        return;
    }
    Stun::IStunTransportProtocolPtr transport;
    try
    {
        // Throws when the peer reset the connection before its endpoints could be
        // read; the factory has closed the socket then.
        transport = context->StunAgent->GetTransportProtocolFactory()->CreateTcpTransport(socket);
    }
    catch (const boost::system::system_error& e)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(e.code(), m_name + " Accept failed");
        // The socket may be closed already; a second close does no harm, and its result is
        // dropped.
        CloseQuietly(*socket);
        return;
    }
    const Stun::StunTransportId transportId(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint());
    // The endpoint pair is tied to its candidate before the agent receives the transport, so the
    // link exists by the time the agent can work with it.
    context->TransportManager->RegisterTcpTransport(transportId.local, transportId.remote, candidate);
    context->StunAgent->AddTcpTransport(transport);

    // The callback is given the candidate, not the entry, because the entry may be gone when the
    // timer ends; it has to be looked up again then.
    entry.connections.Add(context->StunAgent->GetIoService(), transport,
                          boost::bind(&IceCandidateGathererTcpHostBase::OnFirstStunMessageTimeout,
                                      Utility::WeakHandler<IceCandidateGathererTcpHostBase>(this),
                                      boost::placeholders::_1, IceCandidateGathererContextWeakPtr(context), candidate,
                                      boost::placeholders::_2));
}

void IceCandidateGathererTcpHostBase::OnFirstStunMessageTimeout(const boost::system::error_code& error,
                                                                const IceCandidateGathererContextWeakPtr& weakContext,
                                                                const IIceLocalCandidatePtr& candidate,
                                                                const boost::weak_ptr<IO::ManagedTimer>& timer)
{
    // The lookup captures by reference, so it may be called only before this method returns. It
    // reads the map and returns a pointer into an entry, so both the call and the use of the
    // pointer need m_mutex, which is passed along. Null means the entry has been released in the
    // meantime.
    IceAcceptedConnections::OnFirstStunMessageTimeout(error, weakContext, timer, m_mutex, m_name,
                                                      [&]() -> IceAcceptedConnections* {
                                                          const auto found = m_acceptors.find(candidate);
                                                          return found == m_acceptors.end() ? nullptr
                                                                                            : &found->second->connections;
                                                      });
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
