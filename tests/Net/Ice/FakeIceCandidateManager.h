/*
 * Lets ICE code run its checks without a network: the manager hands out checks that count calls,
 * and the test drives time and transport ids through public fields. CreateCheck keeps the concrete
 * check in a list and returns the same object, so the counts seen there are those of the check the
 * code under test is using. The free functions build candidates from literal addresses, with the
 * arguments that tests seldom vary filled in.
 */
#pragma once

// A candidate manager whose checks only record what is done to them, and small
// makers of addresses and candidates for the ICE value tests.

#include "IO/RuntimeClock.h"
#include "Net/Ice/IIceCandidateManager.h"
#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceLocalCandidate.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// Text that is not an address makes make_address throw, so a typing slip ends the test at once.
inline Stun::StunAddress Address(const char* text)
{
    return Stun::StunAddress(boost::asio::ip::make_address(text));
}

class FakeIceCheck : public IIceCheck
{
public:
    FakeIceCheck(const IIceCandidatePairPtr& pair, Chrono::steady_clock::time_point startTime)
        : m_pair(pair), m_startTime(startTime)
    {
    }

    // Null once the pair is gone: the check holds it weakly, so a pair that owns its check forms
    // no cycle with it.
    IIceCandidatePairPtr GetPair() const override { return m_pair.lock(); }
    Chrono::steady_clock::time_point GetStartTime() const override { return m_startTime; }
    void Start() override { ++starts; }
    void Retransmit() override { ++retransmits; }
    // A check matches itself and also the one set in inner, which lets a test make two check
    // objects count as one transaction.
    bool IsTransaction(const IIceCheckPtr& check) const override { return check.get() == this || check == inner; }

    int starts = 0;
    int retransmits = 0;
    IIceCheckPtr inner;

private:
    boost::weak_ptr<IIceCandidatePair> m_pair;
    Chrono::steady_clock::time_point m_startTime;
};

// Checks start at the time set in nextStartTime (or the clock's); a pair id maps to itself except
// for the one mapping given.
class FakeIceCandidateManager : public IIceCandidateManager
{
public:
    explicit FakeIceCandidateManager(Stun::StunProtocolType protocol = Stun::StunProtocolType::Udp)
        : m_protocol(protocol)
    {
    }

    Stun::StunProtocolType GetProtocolType() const override { return m_protocol; }
    IIceCheckPtr CreateCheck(const IceCheckContextPtr&, const IIceCandidatePairPtr& pair) override
    {
        // The time is read once, at creation. Changing nextStartTime or followClock later affects
        // new checks but not those already in the list.
        checks.push_back(boost::make_shared<FakeIceCheck>(pair, followClock ? IO::RuntimeClock::now() : nextStartTime));
        return checks.back();
    }
    // With mappedFrom A and mappedTo B, A gives B here and B gives A in GetPairTransportId, while
    // an unrelated C passes through both unchanged.
    Stun::StunTransportId GetTransportId(const IIceTransportManagerPtr&,
                                         const Stun::StunTransportId& pairTransportId) override
    {
        return pairTransportId == mappedFrom ? mappedTo : pairTransportId;
    }
    Stun::StunTransportId GetPairTransportId(const IIceTransportManagerPtr&,
                                             const Stun::StunTransportId& liveTransportId) override
    {
        return liveTransportId == mappedTo ? mappedFrom : liveTransportId;
    }

    // Unless set, this is the clock's epoch, so a check made with it looks as old as the clock
    // itself.
    Chrono::steady_clock::time_point nextStartTime;
    // Checks start at the runtime clock's time instead.
    bool followClock = false;
    std::vector<boost::shared_ptr<FakeIceCheck>> checks;
    Stun::StunTransportId mappedFrom;
    Stun::StunTransportId mappedTo;

private:
    Stun::StunProtocolType m_protocol;
};

// The manager is null by default; a test whose code creates checks through the candidate has to
// pass one.
inline IIceLocalCandidatePtr UdpHost(const char* address, std::uint16_t port, std::uint32_t priority,
                                     const IIceCandidateManagerPtr& manager = IIceCandidateManagerPtr(),
                                     std::int32_t componentId = 1)
{
    return boost::make_shared<IceLocalCandidate>(1, componentId, "HUS00010000", Stun::StunProtocolType::Udp,
                                                 IceCandidateType::Host, IceCandidateType::Host, boost::none,
                                                 priority, Address(address), port, manager);
}

// The address and port are passed twice whatever the type, so a server-reflexive candidate made
// here has no separate second address. Candidates share foundation "1" unless the test gives
// another.
inline IIceCandidatePtr RemoteUdp(const char* address, std::uint16_t port, std::uint32_t priority,
                                  IceCandidateType type = IceCandidateType::Host, const char* foundation = "1")
{
    return boost::make_shared<IceCandidate>(1, 1, foundation, Stun::StunProtocolType::Udp, type, boost::none,
                                            priority, Address(address), port, Address(address), port);
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
