/*
 * Turns TURN allocations made over TCP into relayed ICE candidates and takes in the connections
 * that peers open through them. The base class calls CreateRelayedCandidate and then
 * OnRelayedCandidateCreated with the gatherer's mutex held. The second hooks the attempts on a
 * listening candidate; an admitted attempt goes to the TURN client and comes back through
 * OnConnectionAccepted, where it becomes a transport. The records in m_incoming are shared by
 * these callbacks and the first-message time-out. Callbacks carry the context weakly, so a late
 * one ends early once the context is gone.
 */
#include "Net/Ice/IceCandidateGathererTcpTurnServer.h"

#include "IO/ManagedTimer.h"
#include "Net/Ice/IceCandidateGathererTcpStunServer.h"
#include "Net/Ice/IceCandidateManagerTcpPassiveOpen.h"
#include "Net/Ice/IceCandidateManagerTcpTurnActiveOpen.h"
#include "Net/Ice/MakeIceServerCandidates.h"
#include "Net/Ice/MakeIceTcpTransportViaTurn.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

typedef Utility::WeakHandler<IceCandidateGathererTcpTurnServer> WeakSelf;

} // namespace

IceCandidateGathererTcpTurnServer::IceCandidateGathererTcpTurnServer(IO::io_service& service,
                                                                     const IceRemoteServersLocator& locator)
    : IceCandidateGathererTurnServerBase(service, Stun::StunProtocolType::Tcp, locator, "[IceCandidateGathererTcpTurn]"),
      m_activeOpenCandidateManager(boost::make_shared<IceCandidateManagerTcpTurnActiveOpen>()),
      m_passiveOpenCandidateManager(boost::make_shared<IceCandidateManagerTcpPassiveOpen>())
{
}

IIceCandidateGathererPtr IceCandidateGathererTcpTurnServer::CreateStunServerGatherer(IO::io_service& service,
                                                                                   const IceRemoteServersLocator& locator)
{
    return boost::make_shared<IceCandidateGathererTcpStunServer>(service, locator);
}

IIceLocalCandidatePtr IceCandidateGathererTcpTurnServer::CreateRelayedCandidate(
    const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate,
    const Stun::StunEndPoint& mapped, const Stun::StunEndPoint& relayed)
{
    // A Simultaneous candidate takes the active-open manager, because it has to connect out as an
    // Active one does; only a Passive one just waits for its peer. Both managers are shared by the
    // relayed candidates of this gatherer.
    const IIceCandidateManagerPtr& manager = hostCandidate->GetTcpType() == IceTcpType::Passive
                                                 ? m_passiveOpenCandidateManager
                                                 : m_activeOpenCandidateManager;
    return MakeIceRelayedCandidate(context, hostCandidate, mapped, relayed, GetServerAddressFor(hostCandidate),
                                   manager);
}

void IceCandidateGathererTcpTurnServer::OnRelayedCandidateCreated(const IceCandidateGathererContextPtr& context,
                                                                  const Stun::StunTransportId& route,
                                                                  const IIceLocalCandidatePtr& relayedCandidate)
{
    // An Active candidate only connects out.
    if (relayedCandidate->GetTcpType() == IceTcpType::Active)
        return;
    // Passive and Simultaneous candidates both get here. The base class reports the candidate only
    // after this call, so the handler is in place before a peer can learn of the relayed address.
    context->TurnClient->SetConnectionAttemptHandler(
        route, boost::bind(&IceCandidateGathererTcpTurnServer::OnConnectionAttempt, WeakSelf(this),
                           IceCandidateGathererContextWeakPtr(context), relayedCandidate, route,
                           boost::placeholders::_1, boost::placeholders::_2));
}

void IceCandidateGathererTcpTurnServer::OnConnectionAttempt(const IceCandidateGathererContextWeakPtr& weakContext,
                                                            const IIceLocalCandidatePtr& relayedCandidate,
                                                            const Stun::StunTransportId& route,
                                                            const Stun::StunEndPoint& peer, std::uint32_t connectionId)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(GetMutex());
    if (IsStopped())
        return;
    // A refused attempt is left alone: the server drops it after its own time-out
    // (RFC 6062: 30 s).
    IncomingConnections& incoming = m_incoming[relayedCandidate];
    // The lookup above makes an empty record on a candidate's first attempt. Acceptances under way
    // are not in connections yet, so their number is passed along: with two under way, a third
    // attempt is judged as if two more connections were waiting.
    if (!incoming.connections.Admit(GetLogPrefix(), relayedCandidate, incoming.accepting))
        return;
    // Counted under the same lock as the admission, so that two attempts cannot both take the last
    // free place.
    ++incoming.accepting;
    context->TurnClient->AcceptConnection(route, peer, connectionId,
                                          boost::bind(&IceCandidateGathererTcpTurnServer::OnConnectionAccepted,
                                                      WeakSelf(this), weakContext, relayedCandidate,
                                                      boost::placeholders::_1, boost::placeholders::_2,
                                                      boost::placeholders::_3));
}

void IceCandidateGathererTcpTurnServer::OnConnectionAccepted(const IceCandidateGathererContextWeakPtr& weakContext,
                                                             const IIceLocalCandidatePtr& relayedCandidate,
                                                             const boost::system::error_code& error,
                                                             const Stun::StunTransportId& route,
                                                             const Stun::StunEndPoint& peer)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(GetMutex());
    IncomingConnections& incoming = m_incoming[relayedCandidate];
    // The count drops before the error and stop checks, so a failed acceptance frees its place
    // too. The guard keeps the unsigned count from wrapping below zero.
    if (incoming.accepting > 0)
        --incoming.accepting;
    // A refused or failed acceptance is dropped without a log line.
    if (error)
        return;
    if (IsStopped())
    {
        // The acceptance outlived the stop: the data connection is up but no transport will own
        // it, so it is aborted.
        context->TurnClient->Abort(route, peer);
        return;
    }
    // The local end is the relayed endpoint that peers connect to, not the host socket.
    const Stun::StunEndPoint local(relayedCandidate->GetTransport(), relayedCandidate->GetEndPoint(),
                                   relayedCandidate->GetPort());
    const Stun::IStunTransportProtocolPtr transport = MakeIceTcpTransportViaTurn(
        context->TransportManager, context->StunAgent, context->TurnClient, route, local, peer, relayedCandidate);
    // Added under the lock that took the acceptance off the count, so the place is never seen as
    // free in between: one acceptance becomes one connection.
    incoming.connections.Add(context->StunAgent->GetIoService(), transport,
                             boost::bind(&IceCandidateGathererTcpTurnServer::OnFirstStunMessageTimeout, WeakSelf(this),
                                         boost::placeholders::_1, weakContext, relayedCandidate,
                                         boost::placeholders::_2));
}

void IceCandidateGathererTcpTurnServer::OnFirstStunMessageTimeout(const boost::system::error_code& error,
                                                                  const IceCandidateGathererContextWeakPtr& weakContext,
                                                                  const IIceLocalCandidatePtr& relayedCandidate,
                                                                  const boost::weak_ptr<IO::ManagedTimer>& timer)
{
    // The search is passed as a function because the mutex is not held here. It uses find, since
    // operator[] would make an empty record for a candidate that has none.
    IceAcceptedConnections::OnFirstStunMessageTimeout(error, weakContext, timer, GetMutex(), GetLogPrefix(),
                                                      [&]() -> IceAcceptedConnections* {
                                                          const auto found = m_incoming.find(relayedCandidate);
                                                          return found == m_incoming.end() ? nullptr
                                                                                           : &found->second.connections;
                                                      });
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
