/*
 * Keeps one relay allocation on a TURN server alive, together with its peer permissions, by
 * sending Refresh and CreatePermission requests through the STUN client ahead of their deadlines.
 * Start arms a refresh timer and an expiry timer; each Refresh outcome then moves both forward,
 * leads to another attempt or ends the allocation. The permissions share one set, one timer and
 * one deadline, so a single request renews them together. A lifetime of 0 marks the allocation as
 * closed and m_expired marks it as lost; timer and response handlers check both under m_mutex
 * before they arm or send anything. Where both locks are needed, m_permissionMutex is taken inside
 * m_mutex.
 */
#include "Net/Turn/Client/TurnClientAllocation.h"

#include "IO/ManagedTimerFactory.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

typedef IO::RuntimeClock Clock;

IO::IManagedTimerPtr MakeTimer(const Stun::IStunClientPtr& client)
{
    return IO::ManagedTimerFactory().CreateTimer(client->GetIoService());
}

void AddPeerAddresses(const Stun::IStunMessagePtr& message, const std::vector<Stun::StunAddress>& addresses)
{
    for (const Stun::StunAddress& address : addresses)
    {
        // A permission belongs to an address: the port is always 0.
        StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
        peer.SetIPEndPoint(IPEndPoint(address.GetAddress(), 0));
        message->AddAttribute(peer);
    }
}

} // namespace

// Only stores the grant and creates the timers, which run on the STUN client's io_service. Nothing
// is armed here: the handlers refer to the object weakly, and shared_from_this does not work until
// a shared pointer owns it.
TurnClientAllocation::TurnClientAllocation(const Stun::IStunClientPtr& stunClient,
                                           const Stun::StunTransportId& transportId,
                                           const Stun::StunFullRoutePtr& route, const Stun::StunEndPoint& relayed,
                                           std::uint32_t lifetime)
    : m_stunClient(stunClient)
    , m_transportId(transportId)
    , m_route(route)
    , m_relayed(relayed)
    , m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(3500))
    , m_permissionMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_lifetime(lifetime)
    , m_expired(false)
    , m_refreshInFlight(false)
    , m_permissionRefreshActive(false)
    , m_refreshTimer(MakeTimer(stunClient))
    , m_expiryTimer(MakeTimer(stunClient))
    , m_permissionTimer(MakeTimer(stunClient))
{
}

TurnClientAllocation::~TurnClientAllocation() = default;

std::uint32_t TurnClientAllocation::RefreshDelaySeconds(std::uint32_t lifetime)
{
    // Leaves 60 seconds for further attempts, or about half the lifetime when it is short: 600
    // gives 540, 120 gives 60, 119 also gives 60. The halves round up, so 1 gives 1, the one
    // nonzero lifetime whose refresh is due no earlier than its end; OnExpiryTimer handles that
    // case.
    return lifetime < 120 ? (lifetime + 1) / 2 : lifetime - 60;
}

// Call once a shared pointer owns the object. The lifetime is counted from this call, not from
// construction, so a delay in between makes the local deadline later than the server's. A lifetime
// of 0 arms nothing.
void TurnClientAllocation::Start()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_lifetime == 0)
        return;
    m_expiresAt = Clock::now() + boost::chrono::seconds(m_lifetime);
    ArmRefreshTimer();
}

Stun::StunAddressFamily TurnClientAllocation::GetAddressFamily() const
{
    return m_relayed.GetAddress().IsIPv6() ? Stun::StunAddressFamily::IPv6 : Stun::StunAddressFamily::IPv4;
}

const Stun::StunEndPoint& TurnClientAllocation::GetRelayedEndPoint() const
{
    return m_relayed;
}

bool TurnClientAllocation::IsExpired()
{
    Threading::ScopedLock lock(m_mutex);
    return m_expired;
}

std::uint32_t TurnClientAllocation::GetLifetime()
{
    Threading::ScopedLock lock(m_mutex);
    return m_lifetime;
}

// Called with m_mutex held and m_expiresAt already set for the current lifetime. With a lifetime
// of 600 the refresh wait ends after 540 seconds and the expiry wait at 600. A lifetime of 0 turns
// the call into a cancel of both timers, which is how Close uses it.
void TurnClientAllocation::ArmRefreshTimer()
{
    if (m_lifetime == 0)
    {
        m_refreshTimer->Cancel();
        m_expiryTimer->Cancel();
        return;
    }
    m_refreshTimer->ExpiresFromNow(boost::chrono::seconds(RefreshDelaySeconds(m_lifetime)));
    m_refreshTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientAllocation::OnRefreshTimer));
    m_expiryTimer->ExpiresAt(m_expiresAt);
    m_expiryTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientAllocation::OnExpiryTimer));
}

void TurnClientAllocation::OnRefreshTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    // A wait may have ended just before Close or an expiry took the lock, so the state is checked
    // again here. The in-flight flag keeps the allocation to one outstanding Refresh.
    if (m_lifetime == 0 || m_expired || m_refreshInFlight)
        return;
    SendRefresh();
}

// Called with m_mutex held. The request carries no LIFETIME attribute, so it leaves the duration
// to the server; Close sends the same method with LIFETIME 0 to end the allocation. If the object
// is gone when the result arrives, the result is dropped.
void TurnClientAllocation::SendRefresh()
{
    m_refreshInFlight = true;
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Refresh);
    const boost::weak_ptr<TurnClientAllocation> weakThis = shared_from_this();
    m_stunClient->SendRequest(m_transportId, request, [weakThis](const Stun::StunRequestResult& result) {
        if (const TurnClientAllocationPtr self = weakThis.lock())
            self->OnRefreshResponse(result);
    });
}

void TurnClientAllocation::OnRefreshResponse(const Stun::StunRequestResult& result)
{
    bool expired = false;
    {
        Threading::ScopedLock lock(m_mutex);
        // A result that comes after Close or after the expiry changes nothing, so a late success
        // cannot revive an allocation already reported as expired.
        if (m_lifetime == 0 || m_expired)
            return;
        // Cleared before the outcome is looked at, because the retry below goes through
        // OnRefreshTimer, which sends nothing while the flag is set.
        m_refreshInFlight = false;
        if (result.kind == Stun::StunRequestResultKind::Success)
        {
            // A success without LIFETIME still refreshed the allocation; it keeps the
            // lifetime granted last.
            StunAttributeSerializerLifetime& lifetime = *StunAttributeSerializerLifetime::Instance();
            if (result.response && result.response->GetAttribute(lifetime))
                m_lifetime = lifetime.GetValue();
            // The new end counts from the arrival of the response. A granted lifetime of 0 skips
            // this and makes the next call cancel both timers, leaving the same state as a closed
            // allocation.
            if (m_lifetime != 0)
                m_expiresAt = Clock::now() + boost::chrono::seconds(m_lifetime);
            ArmRefreshTimer();
        }
        else if (result.kind == Stun::StunRequestResultKind::Failure && Clock::now() < m_expiresAt)
        {
            // A request that timed out has already spent its time waiting, so the next one goes
            // out without a pause. The expiry time is not moved by a failure, which bounds how
            // long these attempts can go on.
            if (result.failureCode == Stun::StunFailureCode::TimedOut)
                SendRefresh();
            else if (Clock::now() + TurnRefreshDeadline::RetryPause() < m_expiresAt)
            {
                // It failed without reaching the server: at once it would fail the
                // same way. The expiry timer stays as it is.
                m_refreshTimer->ExpiresFromNow(TurnRefreshDeadline::RetryPause());
                m_refreshTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientAllocation::OnRefreshTimer));
            }
            // Otherwise the expiry timer ends it at the end of the lifetime.
        }
        else
        {
            // Reached when the server answered with an error, even if lifetime is left, or when a
            // failure arrives at or after m_expiresAt. The two cases differ only in the text
            // logged.
            expired = ExpireLocked(result.kind == Stun::StunRequestResultKind::Failure
                                       ? "no Refresh reached the server in its lifetime"
                                       : "Refresh refused with " + std::to_string(result.errorCode));
        }
    }
    // OnExpired runs after m_mutex is released, so its work is not done under this lock.
    // ExpireLocked returns true only for the call that sets m_expired, so the two places that can
    // end the allocation do not both report it.
    if (expired)
        OnExpired();
}

void TurnClientAllocation::OnExpiryTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    bool expired = false;
    {
        Threading::ScopedLock lock(m_mutex);
        // The clock is compared again because a successful Refresh may have moved m_expiresAt
        // while this handler was waiting for the lock. In that case the newly armed wait covers
        // the later end.
        if (m_lifetime == 0 || m_expired || Clock::now() < m_expiresAt)
            return;
        // True only for a lifetime of 1 when the refresh timer has not sent its request yet. No
        // timer is armed again here: a success arms both, while a failure arriving now finds the
        // end passed and expires the allocation.
        if (!m_refreshInFlight && RefreshDelaySeconds(m_lifetime) >= m_lifetime)
        {
            // A lifetime so short that its Refresh falls due with its end: the
            // Refresh still goes out, and its outcome decides.
            SendRefresh();
            return;
        }
        expired = ExpireLocked("no Refresh reached the server in its lifetime");
    }
    if (expired)
        OnExpired();
}

// Needs m_mutex held by the caller, who must call OnExpired after unlocking if this returns true.
// The permission timer stops too, since permissions have no use without their allocation.
// m_lifetime keeps its value, so a later Close still runs but sends no request.
bool TurnClientAllocation::ExpireLocked(const std::string& why)
{
    if (m_expired)
        return false;
    m_expired = true;
    m_refreshTimer->Cancel();
    m_expiryTimer->Cancel();
    m_permissionTimer->Cancel();
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(make_error_code(Stun::StunFailureCode::TransportBroken),
            m_transportId.text + " TURN allocation expired: " + why);
    return true;
}

// Can be called repeatedly: the first call sets the lifetime to 0 and later ones return at once.
// The permission timer is left running; its handler sees the zero lifetime and stops the
// permission refresh.
void TurnClientAllocation::Close()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_lifetime == 0)
        return;
    m_lifetime = 0;
    // With the lifetime now 0 this cancels the refresh and expiry timers. It comes before the
    // m_expired check, so an expired allocation is marked closed as well.
    ArmRefreshTimer();
    if (m_expired)
        return; // the server has let it go already
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Refresh);
    StunAttributeSerializerLifetime& lifetime = *StunAttributeSerializerLifetime::Instance();
    lifetime.SetValue(0);
    request->AddAttribute(lifetime);
    // The route, and with it the transport, stays registered until the release has
    // ended, although the allocation is usually gone right after this call.
    const Stun::StunFullRoutePtr route = m_route;
    m_stunClient->SendRequest(m_transportId, request, [route](const Stun::StunRequestResult&) {});
}

// Asks the server for permissions and records the peers only when it grants them. On an expired
// allocation the handler is posted with TransportBroken rather than called from inside this
// method. If the allocation is destroyed before the response, the handler is not called.
void TurnClientAllocation::CreatePermission(const std::vector<Stun::StunAddress>& peers,
                                            const TurnPlainCompletion& handler)
{
    if (IsExpired())
    {
        boost::asio::post(m_stunClient->GetIoService(),
                          boost::bind(handler, make_error_code(Stun::StunFailureCode::TransportBroken)));
        return;
    }
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::CreatePermission);
    AddPeerAddresses(request, peers);
    const boost::weak_ptr<TurnClientAllocation> weakThis = shared_from_this();
    m_stunClient->SendRequest(m_transportId, request,
                              [weakThis, peers, handler](const Stun::StunRequestResult& result) {
                                  if (const TurnClientAllocationPtr self = weakThis.lock())
                                      self->OnCreatePermissionResponse(result, peers, handler);
                              });
}

void TurnClientAllocation::OnCreatePermissionResponse(const Stun::StunRequestResult& result,
                                                      const std::vector<Stun::StunAddress>& peers,
                                                      const TurnPlainCompletion& handler)
{
    const boost::system::error_code error = result.ToErrorCode();
    if (!error)
    {
        // The peers join the set shared by all permissions. If a refresh cycle is already running,
        // its timer stays as it is: the next refresh names the whole set, so a newcomer is merely
        // renewed early. An empty peer list on an empty set starts no cycle.
        Threading::ScopedLock lock(m_mutex);
        bool any = false;
        {
            Threading::ScopedLock permissionLock(m_permissionMutex);
            m_permissions.insert(peers.begin(), peers.end());
            any = !m_permissions.empty();
        }
        // Also after a lapse: whatever the set holds is refreshed again.
        if (any && !m_permissionRefreshActive && m_lifetime != 0 && !m_expired)
            ArmPermissionTimer();
    }
    // Called for success and failure alike, after both locks are released, so the handler may call
    // back into this allocation.
    handler(error);
}

// Local only: no request goes to the server, where a permission ends by itself once it is no
// longer refreshed. The refresh cycle stops when the last address goes, and a later grant starts a
// new one.
void TurnClientAllocation::RemovePermission(const std::vector<Stun::StunAddress>& peers)
{
    Threading::ScopedLock lock(m_mutex);
    bool empty = false;
    {
        Threading::ScopedLock permissionLock(m_permissionMutex);
        for (const Stun::StunAddress& peer : peers)
            m_permissions.erase(peer);
        empty = m_permissions.empty();
    }
    if (empty && m_permissionRefreshActive)
    {
        m_permissionTimer->Cancel();
        m_permissionRefreshActive = false;
        m_permissionDeadline.Stop();
    }
}

// Takes only the permission lock, so a lookup does not wait for work done under m_mutex. It
// reports what the local set holds and asks the server nothing.
bool TurnClientAllocation::HasPermission(const Stun::StunAddress& peer)
{
    Threading::ScopedLock lock(m_permissionMutex);
    return m_permissions.count(peer) != 0;
}

// Records a peer without sending a CreatePermission for it; the next refresh is the first request
// from here to name it. Adding a peer already in the set changes nothing there. The result is true
// even on a closed or expired allocation, where no timer is armed.
bool TurnClientAllocation::AddPermission(const Stun::StunAddress& peer)
{
    Threading::ScopedLock lock(m_mutex);
    {
        Threading::ScopedLock permissionLock(m_permissionMutex);
        m_permissions.insert(peer);
    }
    if (!m_permissionRefreshActive && m_lifetime != 0 && !m_expired)
        ArmPermissionTimer();
    return true;
}

// Starts a full period from now for the whole set, with m_mutex held. It is used for the first
// permission, after each successful refresh and after a lapse that leaves addresses behind.
void TurnClientAllocation::ArmPermissionTimer()
{
    m_permissionRefreshActive = true;
    m_permissionDeadline.Granted(Clock::now(), boost::chrono::seconds(PermissionRefreshSeconds),
                                 boost::chrono::seconds(PermissionLifetimeSeconds));
    m_permissionTimer->ExpiresAt(m_permissionDeadline.RefreshAt());
    m_permissionTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientAllocation::OnPermissionTimer));
}

void TurnClientAllocation::OnPermissionTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    if (!m_permissionRefreshActive)
        return;
    // Copied so that the permission lock is not held while sending, and so that the response
    // handler knows exactly which addresses the request covered.
    std::vector<Stun::StunAddress> addresses;
    {
        Threading::ScopedLock permissionLock(m_permissionMutex);
        addresses.assign(m_permissions.begin(), m_permissions.end());
    }
    if (m_lifetime == 0 || m_expired || addresses.empty())
    {
        m_permissionRefreshActive = false;
        m_permissionDeadline.Stop();
        return;
    }
    switch (m_permissionDeadline.OnTimer(Clock::now()))
    {
    case TurnRefreshDeadline::Step::Wait:
        return;
    case TurnRefreshDeadline::Step::Send:
        // The same timer now guards the request: it is set to the end of the permissions, so this
        // handler runs again then if no response has rearmed or stopped it.
        m_permissionTimer->ExpiresAt(m_permissionDeadline.ExpiresAt());
        m_permissionTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientAllocation::OnPermissionTimer));
        return SendPermissionRefresh(addresses);
    case TurnRefreshDeadline::Step::Retry: // not an outcome of a timer
        return;
    case TurnRefreshDeadline::Step::Lapse:
        return LapsePermissionsLocked(addresses, make_error_code(Stun::StunFailureCode::TimedOut));
    }
}

void TurnClientAllocation::SendPermissionRefresh(const std::vector<Stun::StunAddress>& addresses)
{
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::CreatePermission);
    AddPeerAddresses(request, addresses);
    const boost::weak_ptr<TurnClientAllocation> weakThis = shared_from_this();
    m_stunClient->SendRequest(m_transportId, request, [weakThis, addresses](const Stun::StunRequestResult& result) {
        if (const TurnClientAllocationPtr self = weakThis.lock())
            self->OnPermissionRefreshResponse(result, addresses);
    });
}

void TurnClientAllocation::OnPermissionRefreshResponse(const Stun::StunRequestResult& result,
                                                       const std::vector<Stun::StunAddress>& addresses)
{
    Threading::ScopedLock lock(m_mutex);
    // Drops a response that no longer matters, for example when RemovePermission emptied the set
    // or the permissions lapsed while the request was under way.
    if (!m_permissionRefreshActive || !m_permissionDeadline.IsInFlight())
        return;
    if (m_lifetime == 0 || m_expired)
    {
        m_permissionRefreshActive = false;
        m_permissionDeadline.Stop();
        return;
    }
    if (result.kind == Stun::StunRequestResultKind::Success)
        return ArmPermissionTimer();
    if (result.kind == Stun::StunRequestResultKind::Failure)
        switch (m_permissionDeadline.OnFailure(Clock::now(), result.failureCode))
        {
        case TurnRefreshDeadline::Step::Send:
            // The repeat names the same addresses as the failed request. Peers added since then
            // are picked up by the next refresh the timer starts.
            return SendPermissionRefresh(addresses);
        case TurnRefreshDeadline::Step::Retry:
            // Replaces the wait for the end of the permissions with one for the next attempt;
            // OnPermissionTimer sets the end again when it sends.
            m_permissionTimer->ExpiresAt(m_permissionDeadline.RefreshAt());
            m_permissionTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientAllocation::OnPermissionTimer));
            return;
        case TurnRefreshDeadline::Step::Wait:
        case TurnRefreshDeadline::Step::Lapse:
            break;
        }
    // Reached when the server refused the request, or when the failure left no further attempt to
    // make.
    LapsePermissionsLocked(addresses, result.ToErrorCode());
}

// Runs with m_mutex held and forgets only the addresses the failed refresh named. If it named A
// and B and C was added meanwhile, A and B are erased and C starts a new cycle. The allocation
// itself stays alive.
void TurnClientAllocation::LapsePermissionsLocked(const std::vector<Stun::StunAddress>& addresses,
                                                  const boost::system::error_code& why)
{
    // The old cycle is ended completely before the set is examined, because ArmPermissionTimer may
    // start a new one on the same timer and deadline at the end.
    m_permissionRefreshActive = false;
    m_permissionDeadline.Stop();
    m_permissionTimer->Cancel();
    bool remaining = false;
    {
        Threading::ScopedLock permissionLock(m_permissionMutex);
        for (const Stun::StunAddress& address : addresses)
            m_permissions.erase(address);
        remaining = !m_permissions.empty();
    }
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(why, m_transportId.text + " TURN permissions lapsed for " + std::to_string(addresses.size()) +
                     " peer address(es)");
    // Addresses that a CreatePermission added meanwhile have a permission of their own.
    if (remaining)
        ArmPermissionTimer();
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
