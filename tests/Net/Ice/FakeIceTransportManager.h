/*
 * Keeps TCP registrations in a list and answers port and presence queries by scanning it. Tests
 * either register through the interface or fill the list directly, and the queries see both alike.
 * Route queries return null but leave a line of text, so a test can check which kind of route was
 * asked for and in what order.
 */
#pragma once

// A transport manager that records registrations and answers the ports a test
// sets; routes are empty.

#include "Net/Ice/IIceTransportManager.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

class FakeIceTransportManager : public IIceTransportManager
{
public:
    bool HasLocalCandidate(const Stun::StunTransportId& transportId) const override
    {
        // Both ends have to match: the id is rebuilt from the stored local and remote endpoints
        // before comparing.
        for (const Registration& registration : tcpRegistrations)
            if (Stun::StunTransportId(registration.local, registration.remote) == transportId)
                return true;
        return false;
    }
    // Null even for a transport that HasLocalCandidate reports as present; the stored candidate is
    // reached through tcpRegistrations.
    IIceLocalCandidatePtr GetLocalCandidate(const Stun::StunTransportId&) const override
    {
        return IIceLocalCandidatePtr();
    }
    std::uint16_t GetLocalPort(const Stun::StunAddress& localAddress, const Stun::StunEndPoint& remote) const override
    {
        for (const Registration& registration : tcpRegistrations)
            if (registration.local.GetAddress() == localAddress && registration.remote == remote)
                return registration.local.GetPort();
        return 0;
    }
    std::uint16_t GetRemotePort(const Stun::StunEndPoint& local, const Stun::StunAddress& remoteAddress) const override
    {
        for (const Registration& registration : tcpRegistrations)
            if (registration.local == local && registration.remote.GetAddress() == remoteAddress)
                return registration.remote.GetPort();
        return 0;
    }
    // Nothing is stored for UDP, so registering a UDP transport does not change what the queries
    // answer.
    void RegisterUdpTransport(const Stun::StunEndPoint&, const IIceLocalCandidatePtr&) override {}
    void RegisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote,
                              const IIceLocalCandidatePtr& candidate) override
    {
        tcpRegistrations.push_back(Registration{local, remote, candidate});
    }
    void UnregisterUdpTransport(const Stun::StunEndPoint&) override {}
    // The entry stays in the list, so queries still find a transport after it is unregistered.
    void UnregisterTcpTransport(const Stun::StunEndPoint&, const Stun::StunEndPoint&) override {}
    void ReleaseUnselected(std::int32_t, const std::vector<IIceCandidatePairPtr>&) override {}
    void ReleaseStream(std::int32_t) override {}
    Stun::StunHalfRoutePtr GetHalfRoute(const Stun::StunTransportId& transportId) const override
    {
        routeRequests.push_back("Half " + transportId.local.ToString());
        return Stun::StunHalfRoutePtr();
    }
    Stun::StunFullRoutePtr GetFullRoute(const Stun::StunTransportId& transportId) const override
    {
        routeRequests.push_back("Full " + transportId.local.ToString());
        return Stun::StunFullRoutePtr();
    }

    struct Registration
    {
        Stun::StunEndPoint local;
        Stun::StunEndPoint remote;
        IIceLocalCandidatePtr candidate;
    };
    std::vector<Registration> tcpRegistrations;
    // Mutable because the const route getters append to it.
    mutable std::vector<std::string> routeRequests;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
