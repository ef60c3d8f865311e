/*
 * Limits how many accepted TCP connections one candidate holds and closes those that stay silent
 * too long. Admit is asked first, Add then lists the connection and starts its timer, and
 * OnFirstStunMessageTimeout has Expire decide whether it must go. Transports are held weakly, so
 * the list never keeps a connection open. Nothing here locks the list except the timeout path, so
 * Admit and Add need the caller to hold that same mutex.
 */
#include "Net/Ice/IceAcceptedConnections.h"

#include "IO/ManagedTimer.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>

#include <algorithm>
#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// A transport that cannot tell whether its first message was STUN is not held to
// the rule; the ICE stack's factory makes only ICE-TCP transports.
bool HasReceivedFirstStunMessage(const Stun::IStunTransportProtocolPtr& transport)
{
    const StunTransportProtocolIceTcpTlsPtr iceTcp = boost::dynamic_pointer_cast<StunTransportProtocolIceTcpTls>(transport);
    return !iceTcp || iceTcp->HasReceivedFirstStunMessage();
}

} // namespace

IceAcceptedConnections::IceAcceptedConnections() = default;

IceAcceptedConnections::~IceAcceptedConnections() = default;

// Connections in pending are not listed yet and count against both limits, as silent ones. With 3
// pending and 2 listed without STUN, waiting is 5, which is refused if MaxWaitingConnections is 5
// or less.
bool IceAcceptedConnections::Admit(const Utility::Utf8String& name, const IIceLocalCandidatePtr& candidate,
                                   std::size_t pending)
{
    std::size_t waiting = pending;
    for (auto it = m_connections.begin(); it != m_connections.end();)
    {
        const Stun::IStunTransportProtocolPtr transport = it->transport.lock();
        if (!transport)
        {
            // Dropping entries of dead transports here makes the size tested below count live
            // connections only.
            it = m_connections.erase(it);
            continue;
        }
        if (!HasReceivedFirstStunMessage(transport))
            ++waiting;
        ++it;
    }
    const bool tooManyWaiting = waiting >= MaxWaitingConnections;
    if (!tooManyWaiting && m_connections.size() + pending < MaxConnections)
        return true;
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Info}(
        name + (tooManyWaiting ? " Too many connections waiting for STUN on " : " Too many connections on ") +
        candidate->ToString());
    return false;
}

void IceAcceptedConnections::Add(IO::io_service& service, const Stun::IStunTransportProtocolPtr& transport,
                                 const TimeoutHandler& onTimeout)
{
    Connection connection{transport, Stun::StunTransportId(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint()),
                          IO::ManagedTimer::Create(service)};
    connection.timer->ExpiresFromNow(boost::chrono::seconds(FirstStunMessageTimeoutSeconds));
    // The timer is bound weakly so that its own pending wait does not keep it alive; it is also
    // the key by which Expire finds the entry.
    connection.timer->AsyncWait(
        boost::bind(onTimeout, boost::placeholders::_1, boost::weak_ptr<IO::ManagedTimer>(connection.timer)));
    m_connections.push_back(connection);
}

// Returns an id only when a live transport has still had no STUN message; the caller must then
// abort it.
boost::optional<Stun::StunTransportId> IceAcceptedConnections::Expire(const boost::shared_ptr<IO::ManagedTimer>& timer,
                                                                      const IIceTransportManagerPtr& transportManager)
{
    // The timer must not be null, or it would match an entry whose timer was reset below.
    const auto connection = std::find_if(m_connections.begin(), m_connections.end(),
                                         [&](const Connection& c) { return c.timer == timer; });
    if (connection == m_connections.end())
        return boost::none;
    const Stun::IStunTransportProtocolPtr transport = connection->transport.lock();
    if (transport && HasReceivedFirstStunMessage(transport))
    {
        // The connection stays listed and still counts toward MaxConnections; only its deadline
        // ends.
        connection->timer.reset();
        return boost::none;
    }
    boost::optional<Stun::StunTransportId> expired;
    if (transport)
    {
        expired = connection->transportId;
        transportManager->UnregisterTcpTransport(expired->local, expired->remote);
    }
    // Invalidates the iterator, which is why the id was copied out first.
    m_connections.erase(connection);
    return expired;
}

void IceAcceptedConnections::OnFirstStunMessageTimeout(const boost::system::error_code& error,
                                                       const IceCandidateGathererContextWeakPtr& weakContext,
                                                       const boost::weak_ptr<IO::ManagedTimer>& weakTimer,
                                                       Utility::HierarchicalMutex& mutex,
                                                       const Utility::Utf8String& name, const Finder& find)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    const boost::shared_ptr<IO::ManagedTimer> timer = weakTimer.lock();
    // A cancelled wait arrives as an error and ends here.
    if (error || !context || !timer)
        return;
    boost::optional<Stun::StunTransportId> expired;
    {
        Threading::ScopedLock lock(mutex);
        // The raw pointer from find is used only while the mutex is held; null means there is no
        // list left to search.
        if (IceAcceptedConnections* connections = find())
            expired = connections->Expire(timer, context->TransportManager);
    }
    if (!expired)
        return;
    Utility::LogAt{IceLogNamespace, Utility::LogLevel::Info}(name + " No STUN message within " +
                                                             std::to_string(FirstStunMessageTimeoutSeconds) +
                                                             " s, closing " + expired->text);
    // Runs after the mutex is released, so callbacks from the abort can take it.
    context->StunAgent->Abort(*expired);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
