/*
 * Asks a STUN server under which endpoint it sees the client, and turns a differing answer into a
 * server-reflexive candidate. Two chains of callbacks live here. A server test runs from
 * TestServer through OnTestTransportReady and OnTestResponse to the caller's handler. Gathering
 * runs from QueueBindingRequest through SendBindingRequest and OnBindingResponse to the context's
 * Completion. UseServer has to set a server before a host candidate can pass the filter. The
 * callbacks hold the context weakly and end without a report when it is gone; the pending count
 * and the two servers are shared between them under the base class's mutex.
 */
#include "Net/Ice/IceCandidateGathererStunServerBase.h"

#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/MakeIceServerCandidates.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunRequestResult.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererStunServerBase::IceCandidateGathererStunServerBase(IO::io_service& service,
                                                                       Stun::StunProtocolType protocol,
                                                                       const IceRemoteServersLocator& locator,
                                                                       const Utility::Utf8String& logPrefix)
    : IceCandidateGathererRemoteServerBase(service, locator, NetLockLevel(4510), logPrefix), m_protocol(protocol), m_pending(0)
{
}

// Returns a reference to the member itself, which UseServer changes in place. A caller that needs
// the value after giving up the mutex has to copy it.
const boost::optional<Stun::StunEndPoint>&
IceCandidateGathererStunServerBase::GetServerFor(const IIceLocalCandidatePtr& hostCandidate) const
{
    return hostCandidate->GetAddressFamily() == Stun::StunAddressFamily::IPv4 ? m_ipv4Server : m_ipv6Server;
}

void IceCandidateGathererStunServerBase::UseServer(const boost::optional<IPEndPoint>& ipv4,
                                                   const boost::optional<IPEndPoint>& ipv6)
{
    // Both are cleared first, so nothing of the previous server survives. After a change from a
    // server with both families to one with IPv4 only, the IPv6 entry is empty and IPv6 host
    // candidates are skipped.
    m_ipv4Server.reset();
    m_ipv6Server.reset();
    if (ipv4)
        m_ipv4Server = Stun::StunEndPoint(m_protocol, *ipv4);
    if (ipv6)
        m_ipv6Server = Stun::StunEndPoint(m_protocol, *ipv6);
}

void IceCandidateGathererStunServerBase::OnLocalCandidatesImpl(const IceCandidateGathererContextPtr& context,
                                                               const std::vector<IIceLocalCandidatePtr>& candidates)
{
    for (const IIceLocalCandidatePtr& candidate : candidates)
    {
        // Only host candidates are bases: reflexive, relayed and tunnelled ones are not.
        if (candidate->GetType() != IceCandidateType::Host || candidate->GetTransport() != m_protocol)
            continue;
        // A family without a server is no error: its host candidates are passed over, and the
        // others still go ahead.
        if (GetServerFor(candidate))
            GatherFromHostCandidate(context, candidate);
    }
}

// Opens a transport of its own for the test. Both protocols continue in OnTestTransportReady,
// which gets either a transport or an error, so failures are handled in one place.
void IceCandidateGathererStunServerBase::TestServer(const IceCandidateGathererContextPtr& context,
                                                    const IPEndPoint& address, const ServerTestHandler& handler)
{
    const Stun::IStunTransportProtocolFactoryPtr factory = context->StunClient->GetTransportProtocolFactory();
    const Stun::StunEndPoint server(m_protocol, address);
    const IceCandidateGathererContextWeakPtr weakContext(context);
    if (m_protocol == Stun::StunProtocolType::Tcp)
    {
        factory->AsyncCreateTcpTransport(
            server, boost::bind(&IceCandidateGathererStunServerBase::OnTestTransportReady,
                                Utility::WeakHandler<IceCandidateGathererStunServerBase>(this), boost::placeholders::_1,
                                boost::placeholders::_2, server, weakContext, handler));
        return;
    }
    boost::system::error_code error;
    // A failure is not handled here: the error travels on with the transport, and
    // OnTestTransportReady checks both.
    const Stun::IStunTransportProtocolPtr transport = factory->CreateUdpTransportToRemote(server, error);
    // The UDP transport is ready at once, but the result is posted, so the handler does not run
    // inside this call. A caller sees the same asynchronous behaviour as with TCP.
    factory->GetIoService().post(boost::bind(&IceCandidateGathererStunServerBase::OnTestTransportReady,
                                             Utility::WeakHandler<IceCandidateGathererStunServerBase>(this), error,
                                             transport, server, weakContext, handler));
}

void IceCandidateGathererStunServerBase::OnTestTransportReady(const boost::system::error_code& error,
                                                              const Stun::IStunTransportProtocolPtr& transport,
                                                              const Stun::StunEndPoint& server,
                                                              const IceCandidateGathererContextWeakPtr& weakContext,
                                                              const ServerTestHandler& handler)
{
    // Locked before the mutex is taken, so it is also released after it: if this is the last
    // reference, the context is destroyed with the mutex free.
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    if (error || !transport)
    {
        // A missing transport without an error code is reported as not_connected, since an empty
        // code would read as a passed test.
        handler(context, error ? error : boost::system::errc::make_error_code(boost::system::errc::not_connected));
        return;
    }
    Threading::ScopedLock lock(GetMutex());
    if (IsStopped())
        return;
    // The local endpoint is taken from the open transport, so the request is addressed to exactly
    // this connection or socket.
    const Stun::StunTransportId transportId(transport->GetLocalEndPoint(), server);
    const Stun::StunFullRoutePtr route =
        boost::make_shared<Stun::StunFullRoute>(context->StunClient, transportId, Stun::StunRouteOptions());
    // The client has to own the transport before SendRequest names it by its transport id; in the
    // other order the id would have no transport behind it yet.
    if (transport->GetProtocolType() == Stun::StunProtocolType::Tcp)
        context->StunClient->AddTcpTransport(transport);
    else
        context->StunClient->AddUdpTransport(transport);
    // The route is bound into the handler only to keep it alive until the answer; OnTestResponse
    // does not use it.
    context->StunClient->SendRequest(
        transportId, Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding),
        boost::bind(&IceCandidateGathererStunServerBase::OnTestResponse,
                    Utility::WeakHandler<IceCandidateGathererStunServerBase>(this), boost::placeholders::_1, route,
                    weakContext, handler));
}

void IceCandidateGathererStunServerBase::OnTestResponse(const Stun::StunRequestResult& result,
                                                        const Stun::StunFullRoutePtr&,
                                                        const IceCandidateGathererContextWeakPtr& weakContext,
                                                        const ServerTestHandler& handler)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    {
        // The mutex covers only the check for a stop. It is given up before the handler is called,
        // so the handler may take it itself.
        Threading::ScopedLock lock(GetMutex());
        if (IsStopped())
            return;
    }
    // The outcome alone decides the test; a mapped address in the answer is not looked at.
    handler(context, result.ToErrorCode());
}

bool IceCandidateGathererStunServerBase::IsGatheringImpl()
{
    // Reads the count without locking, so the caller has to hold the mutex.
    return m_pending > 0;
}

void IceCandidateGathererStunServerBase::QueueBindingRequest(const IceCandidateGathererContextPtr& context,
                                                             const IIceLocalCandidatePtr& hostCandidate)
{
    // The request leaves only when the queue runs it. The host candidate is held strongly until
    // then, the context weakly, so a waiting entry does not prolong the context's life.
    context->StunActivityQueue->Push(boost::bind(&IceCandidateGathererStunServerBase::SendBindingRequest,
                                                 Utility::WeakHandler<IceCandidateGathererStunServerBase>(this),
                                                 IceCandidateGathererContextWeakPtr(context), hostCandidate));
    // Counted from queueing on, not from sending. Only the step from 0 to 1 is logged, so three
    // requests queued in a row give one start message. As the caller holds the mutex, no answer
    // can be counted off before this line.
    if (m_pending++ == 0)
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(GetLogPrefix() + " Candidate gathering started");
}

void IceCandidateGathererStunServerBase::SendBindingRequest(const IceCandidateGathererContextWeakPtr& weakContext,
                                                            const IIceLocalCandidatePtr& hostCandidate)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    Threading::ScopedLock lock(GetMutex());
    // Looked up when the request is sent, not when it was queued, so a server selected in between
    // is the one used. The reference stays valid because the mutex is held to the end.
    const boost::optional<Stun::StunEndPoint>& server = GetServerFor(hostCandidate);
    if (IsStopped() || !server)
        return;
    // From the host candidate's own endpoint: its socket is bound there already, and
    // the route lets the transport manager open the connection of a TCP one.
    const Stun::StunEndPoint local(hostCandidate->GetTransport(), hostCandidate->GetEndPoint(),
                                   hostCandidate->GetPort());
    const Stun::StunTransportId transportId(local, *server);
    Stun::StunRouteOptions routeOptions;
    routeOptions.createTransport = true;
    const Stun::StunFullRoutePtr route =
        boost::make_shared<Stun::StunFullRoute>(context->StunClient, transportId, routeOptions);
    context->StunClient->SendRequest(
        transportId, Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding),
        boost::bind(&IceCandidateGathererStunServerBase::OnBindingResponse,
                    Utility::WeakHandler<IceCandidateGathererStunServerBase>(this), boost::placeholders::_1,
                    weakContext, hostCandidate, route));
}

void IceCandidateGathererStunServerBase::OnBindingResponse(const Stun::StunRequestResult& result,
                                                           const IceCandidateGathererContextWeakPtr& weakContext,
                                                           const IIceLocalCandidatePtr& hostCandidate,
                                                           const Stun::StunFullRoutePtr&)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    // Filled under the mutex and reported after it, so Completion runs without the lock.
    IIceLocalCandidatePtr candidate;
    {
        Threading::ScopedLock lock(GetMutex());
        if (IsStopped())
            return;
        // Counted off before the answer is judged, so errors and useless answers also count as
        // handled. With two pending, the first answer leaves 1 and logs nothing; the second leaves
        // 0 and logs the stop.
        if (m_pending-- == 1)
            Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(GetLogPrefix() + " Candidate gathering stopped");
        const boost::optional<Stun::StunEndPoint>& server = GetServerFor(hostCandidate);
        // GetAttribute fills this object from the response, so its endpoint may be read only after
        // that call has succeeded. The null check on the response has to stand before it in the
        // condition.
        Stun::StunAttributeSerializerXorMappedAddress& mapped =
            *Stun::StunAttributeSerializerXorMappedAddress::Instance();
        // Errors, failures and answers without a mapping make nothing, silently.
        if (IsStreamFinished(hostCandidate->GetStreamId()) || !server ||
            result.kind != Stun::StunRequestResultKind::Success || !result.response ||
            !result.response->GetAttribute(mapped))
            return;
        // A request sent from port 5000 that the server saw coming from port 40000 yields a
        // candidate; one seen with the same address and port 5000 does not.
        const Stun::StunEndPoint reflexive(m_protocol, mapped.GetIPEndPoint());
        // The same endpoint: no translation on the way, so no new candidate.
        if (reflexive == result.requestTransportId.local)
            return;
        candidate = MakeIceServerReflexiveCandidate(context, hostCandidate, reflexive, server->GetAddress());
    }
    context->Completion(std::vector<IIceLocalCandidatePtr>{candidate});
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
