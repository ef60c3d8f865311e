#pragma once

#include "IO/IManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Stun/StunTransportId.h"
#include "Net/Turn/Client/ITurnClientAllocation.h"
#include "Net/Turn/Client/TurnRefreshDeadline.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>
#include <set>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// The common part of the UDP and TCP allocations: the lifetime the server granted,
// kept with Refresh requests, and the set of peer addresses with a permission, kept
// with CreatePermission requests every 240 s.
//
// A refresh that ends in a transaction failure goes out again for as long as the
// server's own lifetime has not run out: the granted LIFETIME for the allocation,
// 300 s for a permission. After a time-out (the server did not answer) it goes at
// once; after a failure that never reached the server (no transport) it waits
// TurnRefreshDeadline::RetryPauseSeconds first. An error response, or the end
// of that time, ends it. The allocation then counts as expired: every later operation
// fails with TransportBroken and an Error line names the route. A lapsed permission
// leaves the set, so sends to that peer are refused rather than dropped by the server
// unseen.
//
// Every request goes on the allocation's own transport. Timer and request completions
// run on the STUN client's I/O threads and hold the allocation weakly.
class TurnClientAllocation : public virtual ITurnClientAllocation,
                             public boost::enable_shared_from_this<TurnClientAllocation>
{
public:
    TurnClientAllocation(const Stun::IStunClientPtr& stunClient, const Stun::StunTransportId& transportId,
                         const Stun::StunFullRoutePtr& route, const Stun::StunEndPoint& relayed,
                         std::uint32_t lifetime);
    ~TurnClientAllocation() override;

    // Arms the first Refresh and the expiry; the object must be owned by a shared
    // pointer already.
    void Start();

    Stun::StunAddressFamily GetAddressFamily() const override;
    const Stun::StunEndPoint& GetRelayedEndPoint() const override;
    void Close() override;
    void CreatePermission(const std::vector<Stun::StunAddress>& peers, const TurnPlainCompletion& handler) override;
    void RemovePermission(const std::vector<Stun::StunAddress>& peers) override;

    // Whether the peer's address has a permission; the port plays no part.
    bool HasPermission(const Stun::StunAddress& peer);
    // Puts the address into the set without a request (a ChannelBind that succeeded
    // installed it on the server); always true.
    bool AddPermission(const Stun::StunAddress& peer);
    // The server's allocation ran out before a refresh reached it.
    bool IsExpired();
    // The lifetime granted last; 0 once closed.
    std::uint32_t GetLifetime();

    // The delay of the next Refresh for a granted lifetime, in seconds.
    static std::uint32_t RefreshDelaySeconds(std::uint32_t lifetime);

    static constexpr std::uint32_t PermissionRefreshSeconds = 240;
    static constexpr std::uint32_t PermissionLifetimeSeconds = 300;

protected:
    // Called once, with no lock held, when the allocation has expired.
    virtual void OnExpired() {}

    const Stun::IStunClientPtr m_stunClient;
    const Stun::StunTransportId m_transportId;
    const Stun::StunFullRoutePtr m_route;
    const Stun::StunEndPoint m_relayed;

private:
    void ArmRefreshTimer();
    void ArmPermissionTimer();
    void SendRefresh();
    void SendPermissionRefresh(const std::vector<Stun::StunAddress>& addresses);
    void OnRefreshTimer(const boost::system::error_code& error);
    void OnRefreshResponse(const Stun::StunRequestResult& result);
    void OnExpiryTimer(const boost::system::error_code& error);
    void OnPermissionTimer(const boost::system::error_code& error);
    void OnPermissionRefreshResponse(const Stun::StunRequestResult& result,
                                     const std::vector<Stun::StunAddress>& addresses);
    // Under the allocation mutex: the server has dropped these permissions.
    void LapsePermissionsLocked(const std::vector<Stun::StunAddress>& addresses, const boost::system::error_code& why);
    void OnCreatePermissionResponse(const Stun::StunRequestResult& result, const std::vector<Stun::StunAddress>& peers,
                                    const TurnPlainCompletion& handler);
    // Under the allocation mutex: marks the allocation expired; true the first time.
    bool ExpireLocked(const std::string& why);

    Utility::HierarchicalMutex m_mutex;
    Utility::HierarchicalMutex m_permissionMutex;
    std::uint32_t m_lifetime;
    bool m_expired;
    // A Refresh is under way.
    bool m_refreshInFlight;
    // When the server's allocation ends unless a refresh reaches it.
    IO::RuntimeClock::time_point m_expiresAt;
    // A permission refresh is waiting on its timer or under way.
    bool m_permissionRefreshActive;
    TurnRefreshDeadline m_permissionDeadline;
    const IO::IManagedTimerPtr m_refreshTimer;
    const IO::IManagedTimerPtr m_expiryTimer;
    const IO::IManagedTimerPtr m_permissionTimer;
    std::set<Stun::StunAddress> m_permissions;
};

typedef boost::shared_ptr<TurnClientAllocation> TurnClientAllocationPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
