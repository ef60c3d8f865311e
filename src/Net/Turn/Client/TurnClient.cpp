/*
 * Runs the client side of TURN over a STUN client: it sends Allocate requests, turns good
 * responses into allocation objects and passes later operations to them. Allocations live in two
 * maps keyed by route, one for UDP relays and one for TCP relays, each with its own mutex. Start
 * must come first, since it registers what requests and indications need. Each later call looks
 * its allocation up under the mutex, lets go of the mutex and then calls the allocation; when none
 * fits, a completion is posted with NoTransport and a call without a completion does nothing.
 * Incoming indications take the same lookup by route.
 */
#include "Net/Turn/Client/TurnClient.h"

#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"
#include "Net/Turn/Client/TurnClientTcpAllocation.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

namespace {

// Wraps the serializer type in a factory, the form in which the STUN client takes attributes.
template <typename Serializer>
void AddSerializer(Stun::IStunClient& client)
{
    client.AddAttribute(boost::make_shared<Stun::StunAttributeSerializerFactory<Serializer>>());
}

boost::system::error_code NoTransport()
{
    return make_error_code(Stun::StunFailureCode::NoTransport);
}

// Anything that is not IPv6 counts as IPv4. The result is compared with an allocation's family
// before a peer reaches it.
Stun::StunAddressFamily FamilyOf(const Stun::StunEndPoint& peer)
{
    return peer.GetAddress().IsIPv6() ? Stun::StunAddressFamily::IPv6 : Stun::StunAddressFamily::IPv4;
}

// The IP protocol numbers that REQUESTED-TRANSPORT carries: 17 is UDP and 6 is TCP. Any type other
// than Udp gives 6.
std::uint8_t ToIpProtocolNumber(Stun::StunProtocolType transport)
{
    return transport == Stun::StunProtocolType::Udp ? 17 : 6;
}

} // namespace

// The STUN client is dereferenced here, so it must not be null. The factory and the io_service are
// read from the parameter rather than from m_stunClient, so these reads do not depend on the order
// in which the members are declared.
TurnClient::TurnClient(const Stun::IStunClientPtr& stunClient, const TurnClientCredentialsManagerPtr& credentials)
    : m_udpMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_credentials(credentials)
    , m_stunClient(stunClient)
    , m_factory(stunClient->GetTransportProtocolFactory())
    , m_ioService(stunClient->GetIoService())
    , m_tcpMutex(TAVRIN_SOURCE_LOCATION, 0)
{
}

TurnClient::~TurnClient() = default;

IO::io_service& TurnClient::GetIoService()
{
    return m_stunClient->GetIoService();
}

int TurnClient::GetLockLevel()
{
    return NetLockLevel(4000);
}

// Replaces the interface's default, the client's own level, with the level that the TCP allocation
// class sets for its data connections.
int TurnClient::GetDataConnectionLockLevel()
{
    return TurnClientTcpAllocation::DataConnectionLockLevel;
}

// The maps are keyed by route, so finding a relayed endpoint takes a linear scan. The endpoint's
// protocol picks the map: anything but UDP is looked for among the TCP relays. Only one mutex is
// taken per call, and the route is returned as a copy that outlives the lock.
boost::optional<Stun::StunTransportId> TurnClient::FindAllocationRoute(const Stun::StunEndPoint& relayed)
{
    if (relayed.GetProtocol() != Stun::StunProtocolType::Udp)
    {
        Threading::ScopedLock lock(m_tcpMutex);
        for (const auto& entry : m_tcpAllocations)
            if (entry.second->GetRelayedEndPoint() == relayed)
                return entry.first;
        return boost::none;
    }
    Threading::ScopedLock lock(m_udpMutex);
    for (const auto& entry : m_udpAllocations)
        if (entry.second->GetRelayedEndPoint() == relayed)
            return entry.first;
    return boost::none;
}

void TurnClient::SetCredentials(const std::string& realm, const std::string& userName, const std::string& password)
{
    m_credentials->SetCredentials(realm, userName, password);
}

// Everything is registered before the STUN client is started, so the first message to arrive finds
// its method, handler and attributes in place. New TURN methods or attributes belong above that
// last call.
void TurnClient::Start()
{
    using Stun::StunMessageMethod;
    for (const StunMessageMethod method :
         {StunMessageMethod::Allocate, StunMessageMethod::ChannelBind, StunMessageMethod::Connect,
          StunMessageMethod::ConnectionBind, StunMessageMethod::CreatePermission, StunMessageMethod::Refresh})
        m_stunClient->AddRequestMethod(method, 2);
    // Send indications only go out from a client, so they need no handler, unlike the two incoming
    // kinds below.
    m_stunClient->AddIndicationMethod(StunMessageMethod::Send, 0);
    // The handlers are bound to a weak handle, not to a shared pointer: the STUN client is owned
    // by this object, and a strong reference back would form a cycle.
    const Utility::WeakHandler<TurnClient> weakThis(this);
    m_stunClient->AddIndicationHandler(
        StunMessageMethod::ConnectionAttempt, 0,
        boost::bind(&TurnClient::OnConnectionAttemptIndication, weakThis, boost::placeholders::_1,
                    boost::placeholders::_2));
    m_stunClient->AddIndicationHandler(
        StunMessageMethod::Data, 0,
        boost::bind(&TurnClient::OnDataIndication, weakThis, boost::placeholders::_1, boost::placeholders::_2));
    // The mapped-address attributes belong to plain STUN, but the Allocate response is read for
    // XOR-MAPPED-ADDRESS, so they are registered here too.
    AddSerializer<Stun::StunAttributeSerializerMappedAddress>(*m_stunClient);
    AddSerializer<Stun::StunAttributeSerializerXorMappedAddress>(*m_stunClient);
    AddSerializer<StunAttributeSerializerChannelNumber>(*m_stunClient);
    AddSerializer<StunAttributeSerializerConnectionId>(*m_stunClient);
    AddSerializer<StunAttributeSerializerData>(*m_stunClient);
    AddSerializer<StunAttributeSerializerLifetime>(*m_stunClient);
    AddSerializer<StunAttributeSerializerRequestedAddressFamily>(*m_stunClient);
    AddSerializer<StunAttributeSerializerRequestedTransport>(*m_stunClient);
    AddSerializer<StunAttributeSerializerXorPeerAddress>(*m_stunClient);
    AddSerializer<StunAttributeSerializerXorRelayedAddress>(*m_stunClient);
    m_stunClient->Start();
}

void TurnClient::Stop()
{
    m_stunClient->Stop();
}

// Posts the completion with all three optionals empty, so a failure found inside the caller's own
// call is not reported before that call returns.
void TurnClient::PostAllocateFailure(const TurnAllocateCompletion& completion, const boost::system::error_code& error)
{
    boost::asio::post(m_ioService, boost::bind(completion, error, boost::optional<Stun::StunTransportId>(),
                                               boost::optional<Stun::StunEndPoint>(),
                                               boost::optional<Stun::StunEndPoint>()));
}

void TurnClient::Allocate(const Stun::StunTransportId& route, Stun::StunProtocolType transport,
                          Stun::StunAddressFamily family, const TurnAllocateCompletion& completion)
{
    // The empty transport means that nothing is added to the STUN client: the request relies on
    // whatever already serves the route.
    SendAllocateRequest(route, Stun::IStunTransportProtocolPtr(), transport, family, completion);
}

// Creates the transport first and derives the route from it. UDP creation gives its result at once
// and continues in AllocateOnUdpTransport; TCP creation is asynchronous and continues in
// OnTransportCreated.
void TurnClient::AllocateOnNewTransport(const Stun::StunAddress& local, const Stun::StunEndPoint& server,
                                        Stun::StunProtocolType transport, Stun::StunAddressFamily family,
                                        const TurnAllocateCompletion& completion)
{
    const boost::shared_ptr<TurnClient> self = shared_from_this();
    // The server's protocol decides how the server is reached; transport is what it relays over. A
    // TCP server with a UDP relay takes this branch and still asks for UDP.
    if (server.GetProtocol() != Stun::StunProtocolType::Udp)
    {
        m_factory->AsyncCreateTcpTransport(
            local, server,
            boost::bind(&TurnClient::OnTransportCreated, Utility::WeakHandler<TurnClient>(self),
                        boost::placeholders::_1, boost::placeholders::_2, transport, family, completion));
        return;
    }
    boost::system::error_code error;
    const Stun::IStunTransportProtocolPtr created = m_factory->CreateUdpTransport(local, error);
    AllocateOnUdpTransport(created, error, server, transport, family, completion);
}

// Works as the overload above but names no local address; the local endpoint is read back from the
// transport once it exists.
void TurnClient::AllocateOnNewTransport(const Stun::StunEndPoint& server, Stun::StunProtocolType transport,
                                        Stun::StunAddressFamily family, const TurnAllocateCompletion& completion)
{
    const boost::shared_ptr<TurnClient> self = shared_from_this();
    if (server.GetProtocol() != Stun::StunProtocolType::Udp)
    {
        m_factory->AsyncCreateTcpTransport(
            server, boost::bind(&TurnClient::OnTransportCreated, Utility::WeakHandler<TurnClient>(self),
                                boost::placeholders::_1, boost::placeholders::_2, transport, family, completion));
        return;
    }
    boost::system::error_code error;
    const Stun::IStunTransportProtocolPtr created = m_factory->CreateUdpTransportToRemote(server, error);
    AllocateOnUdpTransport(created, error, server, transport, family, completion);
}

// Runs inside the caller's call, so failures are posted. A null transport without an error is
// reported as NoTransport, so the completion does not get a success code for it.
void TurnClient::AllocateOnUdpTransport(const Stun::IStunTransportProtocolPtr& transport,
                                        const boost::system::error_code& error, const Stun::StunEndPoint& server,
                                        Stun::StunProtocolType relay, Stun::StunAddressFamily family,
                                        const TurnAllocateCompletion& completion)
{
    if (error || !transport)
        return PostAllocateFailure(completion, error ? error : NoTransport());
    // The server comes from the caller, because a UDP transport may serve many remotes. The local
    // endpoint comes from the transport, since the caller gave no local port.
    SendAllocateRequest(Stun::StunTransportId(transport->GetLocalEndPoint(), server), transport, relay, family,
                        completion);
}

// The TCP counterpart of AllocateOnUdpTransport. It is itself a completion, so it reports a
// failure directly instead of posting it. A TCP transport has one remote, which supplies the
// server half of the route.
void TurnClient::OnTransportCreated(const boost::system::error_code& error,
                                    const Stun::IStunTransportProtocolPtr& transport, Stun::StunProtocolType relay,
                                    Stun::StunAddressFamily family, const TurnAllocateCompletion& completion)
{
    if (error || !transport)
    {
        completion(error ? error : NoTransport(), boost::none, boost::none, boost::none);
        return;
    }
    SendAllocateRequest(Stun::StunTransportId(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint()),
                        transport, relay, family, completion);
}

// Common end of the three ways to allocate. The relay check comes before anything is built or
// added, so a refused combination, such as a TCP relay over a UDP route, leaves nothing behind in
// the STUN client. A UDP relay is accepted over either kind of route. The client must be owned by
// a shared_ptr, or shared_from_this throws.
void TurnClient::SendAllocateRequest(const Stun::StunTransportId& route,
                                     const Stun::IStunTransportProtocolPtr& transport, Stun::StunProtocolType relay,
                                     Stun::StunAddressFamily family, const TurnAllocateCompletion& completion)
{
    const boost::shared_ptr<TurnClient> self = shared_from_this();
    // A TCP relay's data connections go to the server the way its control connection
    // does: over TCP only.
    if (relay != Stun::StunProtocolType::Udp && route.GetProtocolType() != Stun::StunProtocolType::Tcp)
        return PostAllocateFailure(completion, NoTransport());
    // Bound into the response handler below, then handed to the allocation, so the route object is
    // held from before the request is sent until the allocation takes it over.
    const Stun::StunFullRoutePtr fullRoute =
        boost::make_shared<Stun::StunFullRoute>(m_stunClient, route, Stun::StunRouteOptions{true, false});
    // A new transport must be added before SendRequest, which is given only the route and not the
    // transport.
    if (transport)
    {
        if (transport->GetProtocolType() == Stun::StunProtocolType::Tcp)
            m_stunClient->AddTcpTransport(transport);
        else
            m_stunClient->AddUdpTransport(transport);
    }
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Allocate);
    // A server assumes IPv4 when REQUESTED-ADDRESS-FAMILY is absent, so the attribute is sent only
    // for another family.
    if (family != Stun::StunAddressFamily::IPv4)
    {
        StunAttributeSerializerRequestedAddressFamily& requested =
            *StunAttributeSerializerRequestedAddressFamily::Instance();
        requested.SetFamily(static_cast<std::uint8_t>(Stun::ToStunAddressFamilyValue(family)));
        request->AddAttribute(requested);
    }
    StunAttributeSerializerRequestedTransport& requestedTransport = *StunAttributeSerializerRequestedTransport::Instance();
    requestedTransport.SetProtocol(ToIpProtocolNumber(relay));
    request->AddAttribute(requestedTransport);
    // The relay type and family travel with the handler because the response is checked against
    // what was asked for.
    m_stunClient->SendRequest(route, request,
                              boost::bind(&TurnClient::OnAllocateResponse, Utility::WeakHandler<TurnClient>(self),
                                          boost::placeholders::_1, relay, family, fullRoute, completion));
}

// Turns the response into an allocation, stores it under the route the request went on, and then
// reports it. On failure the completion gets the error and three empty optionals, and nothing is
// stored.
void TurnClient::OnAllocateResponse(const Stun::StunRequestResult& result, Stun::StunProtocolType relay,
                                    Stun::StunAddressFamily family, const Stun::StunFullRoutePtr& route,
                                    const TurnAllocateCompletion& completion)
{
    boost::system::error_code error = result.ToErrorCode();
    boost::shared_ptr<TurnClientAllocation> allocation;
    IPEndPoint mapped;
    if (!error)
    {
        Stun::StunAttributeSerializerXorMappedAddress& xorMapped = *Stun::StunAttributeSerializerXorMappedAddress::Instance();
        StunAttributeSerializerLifetime& lifetime = *StunAttributeSerializerLifetime::Instance();
        StunAttributeSerializerXorRelayedAddress& relayed = *StunAttributeSerializerXorRelayedAddress::Instance();
        // The mapped address, the lifetime and the relayed address are all needed; a success
        // response that lacks one counts as a BadResponse. No allocation object exists then, so
        // there is nothing to close.
        if (!result.response || !result.response->GetAttribute(xorMapped) || !result.response->GetAttribute(lifetime) ||
            !result.response->GetAttribute(relayed))
        {
            error = make_error_code(Stun::StunFailureCode::BadResponse);
        }
        else
        {
            mapped = xorMapped.GetIPEndPoint();
            const IPEndPoint relayedEndPoint = relayed.GetIPEndPoint();
            // The relayed endpoint is labelled with the relay's protocol, not the route's.
            // FindAllocationRoute relies on this when it picks a map by protocol and compares
            // endpoints.
            if (relay == Stun::StunProtocolType::Udp)
                allocation = TurnClientUdpAllocation::Create(
                    m_stunClient, result.requestTransportId, route,
                    Stun::StunEndPoint(Stun::StunProtocolType::Udp, relayedEndPoint), lifetime.GetValue());
            else
                allocation = TurnClientTcpAllocation::Create(
                    m_stunClient, result.requestTransportId, route,
                    Stun::StunEndPoint(Stun::StunProtocolType::Tcp, relayedEndPoint), lifetime.GetValue(),
                    m_credentials);
            // Checked after the allocation is built, because the server holds a relay by now and
            // Close needs the object to release it. If IPv6 was asked for and the relayed address
            // is IPv4, the caller gets BadResponse and the allocation is closed below.
            if (relayedEndPoint.GetSocketAddressFamily() != Stun::ToSocketAddressFamily(family))
                error = make_error_code(Stun::StunFailureCode::BadResponse);
        }
    }
    if (error)
    {
        completion(error, boost::none, boost::none, boost::none);
        // Set only when the family did not match; other failures leave it empty.
        if (allocation)
            allocation->Close();
        return;
    }
    // A later allocation on the same route replaces the earlier one, which is not
    // closed (the server has replaced it already) and ends outside the lock.
    if (relay == Stun::StunProtocolType::Udp)
    {
        // Despite its name, this starts out holding the new allocation; the swap below exchanges
        // it for the old one.
        ITurnClientUdpAllocationPtr replaced = boost::dynamic_pointer_cast<TurnClientUdpAllocation>(allocation);
        {
            Threading::ScopedLock lock(m_udpMutex);
            // For a new route, operator[] creates an empty entry, and the swap leaves replaced
            // empty. For a known route, replaced leaves with the old allocation and drops it after
            // the inner block has released the mutex.
            m_udpAllocations[result.requestTransportId].swap(replaced);
        }
    }
    else
    {
        // The same exchange in the TCP map. The maps are separate, so a TCP relay does not
        // displace a UDP relay on the same route.
        ITurnClientTcpAllocationPtr replaced = boost::dynamic_pointer_cast<TurnClientTcpAllocation>(allocation);
        {
            Threading::ScopedLock lock(m_tcpMutex);
            m_tcpAllocations[result.requestTransportId].swap(replaced);
        }
    }
    // Called after the map is updated and with no mutex held, so the completion can use the route
    // at once. The mapped endpoint carries the route's protocol and the relayed one the relay's: a
    // UDP relay asked for over TCP gives a TCP mapped and a UDP relayed endpoint.
    completion(boost::system::error_code(), result.requestTransportId,
               Stun::StunEndPoint(result.requestTransportId.GetProtocolType(), mapped),
               allocation->GetRelayedEndPoint());
}

namespace {

// Takes the route's allocation out of the map; empty when there is none.
template <typename Map>
typename Map::mapped_type TakeAllocation(Utility::HierarchicalMutex& mutex, Map& allocations,
                                         const Stun::StunTransportId& route)
{
    Threading::ScopedLock lock(mutex);
    const auto found = allocations.find(route);
    if (found == allocations.end())
        return typename Map::mapped_type();
    // Copied before the erase, so the allocation survives its removal and the caller can close it
    // after the mutex is released.
    typename Map::mapped_type allocation = found->second;
    allocations.erase(found);
    return allocation;
}

} // namespace

// Tries both maps, because a route may have an allocation in each. The entry leaves the map before
// Close runs, so a second call finds nothing to close, and an unknown route is ignored.
void TurnClient::ReleaseAllocation(const Stun::StunTransportId& route)
{
    if (const ITurnClientUdpAllocationPtr allocation = TakeAllocation(m_udpMutex, m_udpAllocations, route))
        allocation->Close();
    if (const ITurnClientTcpAllocationPtr allocation = TakeAllocation(m_tcpMutex, m_tcpAllocations, route))
        allocation->Close();
}

// Returns an owning copy made under the mutex. The allocation stays alive for the caller even if
// another thread releases or replaces it meanwhile.
ITurnClientUdpAllocationPtr TurnClient::FindUdpAllocation(const Stun::StunTransportId& route)
{
    Threading::ScopedLock lock(m_udpMutex);
    const auto found = m_udpAllocations.find(route);
    return found == m_udpAllocations.end() ? ITurnClientUdpAllocationPtr() : found->second;
}

ITurnClientTcpAllocationPtr TurnClient::FindTcpAllocation(const Stun::StunTransportId& route)
{
    Threading::ScopedLock lock(m_tcpMutex);
    const auto found = m_tcpAllocations.find(route);
    return found == m_tcpAllocations.end() ? ITurnClientTcpAllocationPtr() : found->second;
}

// Adds the family check to the lookup. An IPv6 peer on an IPv4 allocation gives an empty pointer,
// so callers treat it as a missing allocation and need no second test.
ITurnClientTcpAllocationPtr TurnClient::FindTcpAllocationFor(const Stun::StunTransportId& route,
                                                             const Stun::StunEndPoint& peer)
{
    const ITurnClientTcpAllocationPtr allocation = FindTcpAllocation(route);
    return allocation && allocation->GetAddressFamily() == FamilyOf(peer) ? allocation
                                                                          : ITurnClientTcpAllocationPtr();
}

// Looks among the UDP relays first, so a route with both kinds resolves to the UDP one. The first
// lookup's mutex is released before the second is taken, so the two are not nested.
ITurnClientAllocationPtr TurnClient::FindAllocation(const Stun::StunTransportId& route)
{
    if (const ITurnClientAllocationPtr allocation = FindUdpAllocation(route))
        return allocation;
    return FindTcpAllocation(route);
}

// The failure path shared by the datagram and stream operations: NoTransport and 0 bytes, posted
// so the completion does not run inside the starting call.
void TurnClient::PostTransfer(const TurnTransferCompletion& completion)
{
    boost::asio::post(m_ioService, boost::bind(completion, NoTransport(), std::size_t(0)));
}

// Permissions exist on both kinds of relay, hence the lookup in both maps. The peers' families are
// not checked here but left to the allocation.
void TurnClient::CreatePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers,
                                  const TurnPlainCompletion& completion)
{
    if (const ITurnClientAllocationPtr allocation = FindAllocation(route))
        allocation->CreatePermission(peers, completion);
    else
        boost::asio::post(m_ioService, boost::bind(completion, NoTransport()));
}

void TurnClient::RemovePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers)
{
    if (const ITurnClientAllocationPtr allocation = FindAllocation(route))
        allocation->RemovePermission(peers);
}

// Channels exist on UDP relays only, so a TCP relay's route finds nothing. That case and a peer of
// the wrong family are dropped silently, as there is no completion to tell.
void TurnClient::ChannelBind(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer)
{
    const ITurnClientUdpAllocationPtr allocation = FindUdpAllocation(route);
    if (allocation && allocation->GetAddressFamily() == FamilyOf(peer))
        allocation->ChannelBind(peer);
}

// Applies the same family test as ChannelBind, so a peer that could not be bound is ignored here
// too.
void TurnClient::RemoveChannelBinding(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer)
{
    const ITurnClientUdpAllocationPtr allocation = FindUdpAllocation(route);
    if (allocation && allocation->GetAddressFamily() == FamilyOf(peer))
        allocation->RemoveChannelBinding(peer);
}

void TurnClient::AsyncReceiveFrom(const Stun::StunTransportId& route, const Utility::MutableBufferDescriptor& buffer,
                                  UdpEndPoint& sender, const TurnTransferCompletion& completion)
{
    // No peer is named, so there is no family to check. On the failure path buffer and sender are
    // left untouched.
    if (const ITurnClientUdpAllocationPtr allocation = FindUdpAllocation(route))
        allocation->AsyncReceiveFrom(buffer, sender, completion);
    else
        PostTransfer(completion);
}

void TurnClient::AsyncSendTo(const Stun::StunTransportId& route, const Utility::ConstBufferDescriptor& buffer,
                             const UdpEndPoint& peer, const TurnTransferCompletion& completion)
{
    const ITurnClientUdpAllocationPtr allocation = FindUdpAllocation(route);
    // The peer is a socket endpoint rather than a StunEndPoint, so the comparison is made in
    // socket address families instead of through FamilyOf.
    if (allocation &&
        IPEndPoint(peer).GetSocketAddressFamily() == Stun::ToSocketAddressFamily(allocation->GetAddressFamily()))
        allocation->AsyncSendTo(buffer, peer, completion);
    else
        PostTransfer(completion);
}

// Needs an existing TCP allocation: without one the handler is dropped. It is kept by the
// allocation, not by the client, so it has to be set again when a later allocation replaces the
// one on this route.
void TurnClient::SetConnectionAttemptHandler(const Stun::StunTransportId& route,
                                             const TurnConnectionAttemptHandler& handler)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocation(route))
        allocation->SetConnectionAttemptHandler(handler);
}

void TurnClient::Connect(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                         const TurnConnectionCompletion& completion)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        return allocation->Connect(peer, completion);
    // Route and peer are handed back with the failure, so a caller with several attempts running
    // can tell which one ended.
    boost::asio::post(m_ioService, boost::bind(completion, NoTransport(), route, peer));
}

// The id is the one reported with the server's connection attempt, and the peer should be the one
// reported beside it. The id is passed on unchecked by the client.
void TurnClient::AcceptConnection(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                                  std::uint32_t connectionId, const TurnConnectionCompletion& completion)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        return allocation->AcceptConnection(peer, connectionId, completion);
    boost::asio::post(m_ioService, boost::bind(completion, NoTransport(), route, peer));
}

// The peer names the data connection within the allocation. A missing allocation and a family
// mismatch both end as NoTransport with 0 bytes.
void TurnClient::AsyncReadSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                               const Utility::MutableBufferDescriptor& buffer, const TurnTransferCompletion& completion)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        return allocation->AsyncReadSome(peer, buffer, completion);
    PostTransfer(completion);
}

// A completion with an error and 0 bytes may come from here or from the allocation itself, which
// answers NoTransport when the peer has no data connection.
void TurnClient::AsyncWriteSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                                const Utility::ConstBufferDescriptor& buffer, const TurnTransferCompletion& completion)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        return allocation->AsyncWriteSome(peer, buffer, completion);
    PostTransfer(completion);
}

void TurnClient::AsyncShutdownWrite(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                                    const TurnPlainCompletion& completion)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        return allocation->AsyncShutdownWrite(peer, completion);
    // Posted directly, since this completion takes no byte count and PostTransfer would not fit.
    boost::asio::post(m_ioService, boost::bind(completion, NoTransport()));
}

// Ends one peer's data connection; the allocation stays in the map. ReleaseAllocation is the call
// that gives up the relay itself.
void TurnClient::Close(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        allocation->Close(peer);
}

// Takes the same path as Close, differing in the allocation method it reaches.
void TurnClient::Abort(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer)
{
    if (const ITurnClientTcpAllocationPtr allocation = FindTcpAllocationFor(route, peer))
        allocation->Abort(peer);
}

// Hands a relayed datagram to the UDP allocation of the route it arrived on. An indication without
// an allocation, a peer address or data, or with a peer of the wrong family, is dropped without a
// report.
void TurnClient::OnDataIndication(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& message)
{
    const ITurnClientUdpAllocationPtr allocation = FindUdpAllocation(transportId);
    if (!allocation)
        return;
    StunAttributeSerializerXorPeerAddress& peerAddress = *StunAttributeSerializerXorPeerAddress::Instance();
    if (!message->GetAttribute(peerAddress))
        return;
    const Stun::StunEndPoint peer(Stun::StunProtocolType::Udp, peerAddress.GetIPEndPoint());
    StunAttributeSerializerData& data = *StunAttributeSerializerData::Instance();
    if (!message->GetAttribute(data) || allocation->GetAddressFamily() != FamilyOf(peer))
        return;
    // Passes the whole buffer with a range instead of copying the payload: offset 40 and size 100
    // mean bytes 40 to 139. The allocation must take what it needs before this call returns.
    allocation->OnDataReceived(peer, Utility::ConstBufferDescriptor(data.GetBuffer().data, data.GetBuffer().size),
                               data.GetOffset(), data.GetSerializedSize());
}

// Tells the TCP allocation of the route that a peer has connected to its relay. The id and the
// peer are both required, because AcceptConnection needs both; an indication missing either is
// dropped.
void TurnClient::OnConnectionAttemptIndication(const Stun::StunTransportId& transportId,
                                               const Stun::IStunMessagePtr& message)
{
    const ITurnClientTcpAllocationPtr allocation = FindTcpAllocation(transportId);
    if (!allocation)
        return;
    StunAttributeSerializerConnectionId& connectionId = *StunAttributeSerializerConnectionId::Instance();
    if (!message->GetAttribute(connectionId))
        return;
    const std::uint32_t id = connectionId.GetValue();
    StunAttributeSerializerXorPeerAddress& peerAddress = *StunAttributeSerializerXorPeerAddress::Instance();
    if (!message->GetAttribute(peerAddress))
        return;
    // Labelled TCP, unlike the peer of a Data indication, to match the relay's transport. The peer
    // reported here can then be passed to AcceptConnection as it is.
    const Stun::StunEndPoint peer(Stun::StunProtocolType::Tcp, peerAddress.GetIPEndPoint());
    if (allocation->GetAddressFamily() == FamilyOf(peer))
        allocation->OnConnectionAttempt(peer, id);
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
