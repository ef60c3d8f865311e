/*
 * Checks the text form of candidates, when that text is rebuilt, and how a local candidate leads
 * back to the one it was derived from. Plain candidates are built by one helper that fills in
 * everything, including fields the candidate is expected to hide, such as a TCP type on UDP. Local
 * candidates are built from one another, so that reflexive and relayed ones take the stream,
 * transport and, unless given their own, the manager from their parent. Walking such a chain needs
 * candidates owned by shared pointers.
 */
#include "Net/Ice/IceLocalCandidate.h"

#include "Net/Ice/FakeIceCandidateManager.h"

#include <gtest/gtest.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// Stream, component and foundation are fixed. The related address is set even for host candidates,
// so a text without it shows that the candidate left it out and not that it was missing.
IceCandidate Make(Stun::StunProtocolType transport, IceCandidateType type, const boost::optional<IceTcpType>& tcpType,
                  std::uint32_t priority, const char* address = "10.0.0.1", std::uint16_t port = 5000,
                  const char* related = "192.168.1.2", std::uint16_t relatedPort = 6000)
{
    return IceCandidate(1, 1, "F1", transport, type, tcpType, priority, Address(address), port, Address(related),
                        relatedPort);
}

} // namespace

TEST(IceCandidate, TextForms)
{
    const auto udp = Stun::StunProtocolType::Udp;
    const auto tcp = Stun::StunProtocolType::Tcp;
    const struct
    {
        const char* name;
        IceCandidate candidate;
        // Fields in order: stream, component, foundation, transport, type, TCP type if the
        // transport is TCP, priority, address and port, then the related address and port unless
        // the type is Host. The priority is padded to eight upper-case hex digits, so 255 reads
        // 000000FF.
        const char* text;
    } cases[] = {
        {"UDP host has no TCP type and no related address", Make(udp, IceCandidateType::Host, boost::none, 0x7E7F00FF),
         "1 1 F1 UDP Host 7E7F00FF 10.0.0.1 5000"},
        {"UDP relayed ends with its related address",
         Make(udp, IceCandidateType::Relayed, boost::none, 0x00FFFFFF, "198.51.100.7", 40000),
         "1 1 F1 UDP Relayed 00FFFFFF 198.51.100.7 40000 192.168.1.2 6000"},
        {"TCP Active", Make(tcp, IceCandidateType::Host, IceTcpType::Active, 0x7ECFFFFF, "2001:db8::1", 9),
         "1 1 F1 TCP Host Active 7ECFFFFF 2001:db8::1 9"},
        {"TCP server-reflexive Passive",
         Make(tcp, IceCandidateType::ServerReflexive, IceTcpType::Passive, 0x648FFFFF, "203.0.113.5", 7000),
         "1 1 F1 TCP ServerReflexive Passive 648FFFFF 203.0.113.5 7000 192.168.1.2 6000"},
        {"type 4", Make(udp, IceCandidateType::NatAssisted, boost::none, 1),
         "1 1 F1 UDP Unknown 00000001 10.0.0.1 5000 192.168.1.2 6000"},
        {"type 5", Make(udp, IceCandidateType::Tunneled, boost::none, 2),
         "1 1 F1 UDP Unknown 00000002 10.0.0.1 5000 192.168.1.2 6000"},
        {"priority 255", Make(udp, IceCandidateType::Host, boost::none, 255), "1 1 F1 UDP Host 000000FF 10.0.0.1 5000"},
        {"priority 2130706431", Make(udp, IceCandidateType::Host, boost::none, 2130706431),
         "1 1 F1 UDP Host 7EFFFFFF 10.0.0.1 5000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.candidate.ToString(), c.text);
    }
    EXPECT_EQ(CandidateTypeToString(static_cast<IceCandidateType>(6)), "Unknown");
    EXPECT_EQ(TcpTypeToString(IceTcpType::Simultaneous), "Simultaneous");
    EXPECT_EQ(TcpTypeToString(static_cast<IceTcpType>(3)), "Unknown");
}

// The text is built once and kept. SetPriority and Update both have to drop the kept text, or a
// candidate would go on printing its old values.
TEST(IceCandidate, TextIsRebuiltAfterSetPriorityAndUpdateAndKeptOtherwise)
{
    IceCandidate candidate = Make(Stun::StunProtocolType::Udp, IceCandidateType::PeerReflexive, boost::none, 0x6E7F00FF);
    const std::string& first = candidate.ToString();
    // The address of the characters is remembered because equal contents would not tell a kept
    // string from one built again.
    const char* const firstBytes = first.data();
    EXPECT_EQ(first, "1 1 F1 UDP PeerReflexive 6E7F00FF 10.0.0.1 5000 192.168.1.2 6000");
    EXPECT_EQ(candidate.ToString().data(), firstBytes);

    candidate.SetPriority(0x7E0000FF);
    EXPECT_EQ(candidate.ToString(), "1 1 F1 UDP PeerReflexive 7E0000FF 10.0.0.1 5000 192.168.1.2 6000");

    candidate.Update("SUS00020003", IceCandidateType::ServerReflexive, 0x64000001, Address("10.9.9.9"), 1234);
    EXPECT_EQ(candidate.ToString(), "1 1 SUS00020003 UDP ServerReflexive 64000001 10.0.0.1 5000 10.9.9.9 1234");
    // Only the five fields change.
    EXPECT_EQ(candidate.GetStreamId(), 1);
    EXPECT_EQ(candidate.GetComponentId(), 1);
    EXPECT_EQ(candidate.GetTransport(), Stun::StunProtocolType::Udp);
    EXPECT_EQ(candidate.GetEndPoint(), Address("10.0.0.1"));
    EXPECT_EQ(candidate.GetPort(), 5000);
}

// For the two reflexive types the candidate's own address is the one seen from outside, and the
// related address is where the socket is bound. Other types, unknown values included, answer with
// their own address although a related one is set.
TEST(IceCandidate, BaseEndPointIsTheRelatedAddressOfReflexiveCandidatesOnly)
{
    const struct
    {
        IceCandidateType type;
        const char* base;
    } cases[] = {
        {IceCandidateType::Host, "10.0.0.1"},           {IceCandidateType::ServerReflexive, "192.168.1.2"},
        {IceCandidateType::PeerReflexive, "192.168.1.2"}, {IceCandidateType::Relayed, "10.0.0.1"},
        {IceCandidateType::NatAssisted, "10.0.0.1"},    {IceCandidateType::Tunneled, "10.0.0.1"},
        {static_cast<IceCandidateType>(9), "10.0.0.1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        const IceCandidate candidate = Make(Stun::StunProtocolType::Udp, c.type, boost::none, 1);
        EXPECT_EQ(candidate.GetBaseEndPoint(), Address(c.base));
    }
}

// The address family is derived from the address itself and is not passed in.
TEST(IceCandidate, FamilyAndTcpTypeOfUdpCandidates)
{
    EXPECT_EQ(Make(Stun::StunProtocolType::Udp, IceCandidateType::Host, boost::none, 1, "2001:db8::1").GetAddressFamily(),
              Stun::StunAddressFamily::IPv6);
    EXPECT_EQ(Make(Stun::StunProtocolType::Udp, IceCandidateType::Host, boost::none, 1).GetAddressFamily(),
              Stun::StunAddressFamily::IPv4);
    // A UDP candidate answers no TCP type, even when its maker passed one.
    EXPECT_FALSE(Make(Stun::StunProtocolType::Udp, IceCandidateType::Host, IceTcpType::Active, 1).GetTcpType());
    // Compared with == inside EXPECT_TRUE so that gtest does not have to print an optional.
    EXPECT_TRUE(Make(Stun::StunProtocolType::Tcp, IceCandidateType::Host, IceTcpType::Passive, 1).GetTcpType() ==
                boost::make_optional(IceTcpType::Passive));
}

// A reflexive candidate's base is found by going down through its parents to the one that is not
// reflexive: from peer-reflexive through server-reflexive to host. A relayed candidate is its own
// base, but its root is still the host it was made from.
TEST(IceLocalCandidate, BaseAndRootChains)
{
    const auto manager = boost::make_shared<FakeIceCandidateManager>();
    const IIceLocalCandidatePtr host = UdpHost("10.0.0.1", 5000, 0x7E7F00FF, manager);
    const IIceLocalCandidatePtr serverReflexive = boost::make_shared<IceLocalCandidate>(
        host, "SUS00010002", IceCandidateType::ServerReflexive, IceCandidateType::ServerReflexive, 0x647F00FF,
        Address("203.0.113.5"), 6000);
    const IIceLocalCandidatePtr peerReflexive = boost::make_shared<IceLocalCandidate>(
        serverReflexive, "PUS00010000", IceCandidateType::PeerReflexive, IceCandidateType::PeerReflexive, 0x6E7F00FF,
        Address("203.0.113.9"), 6001);
    // The relayed candidate passes its related address and its own manager explicitly, where the
    // reflexive ones take both from their parent.
    const IIceLocalCandidatePtr relayed = boost::make_shared<IceLocalCandidate>(
        host, "RUS00010003", IceCandidateType::Relayed, IceCandidateType::Relayed, 0x007F00FF, Address("198.51.100.7"),
        40000, Address("203.0.113.5"), 6000, boost::make_shared<FakeIceCandidateManager>());

    EXPECT_EQ(host->GetBaseCandidate(), host);
    EXPECT_EQ(host->GetRootCandidate(), host);
    // A host has no parent, so its related address and port are its own.
    EXPECT_EQ(host->GetRelatedEndPoint(), Address("10.0.0.1"));
    EXPECT_EQ(host->GetRelatedPort(), 5000);
    EXPECT_EQ(serverReflexive->GetBaseCandidate(), host);
    EXPECT_EQ(peerReflexive->GetBaseCandidate(), host);
    EXPECT_EQ(peerReflexive->GetRootCandidate(), host);
    EXPECT_EQ(peerReflexive->GetRelatedEndPoint(), Address("203.0.113.5"));
    EXPECT_EQ(peerReflexive->GetRelatedPort(), 6000);
    // The manager given to the host is handed on through both reflexive candidates.
    EXPECT_EQ(peerReflexive->GetCandidateManager(), manager);
    EXPECT_EQ(relayed->GetBaseCandidate(), relayed);
    EXPECT_EQ(relayed->GetRootCandidate(), host);
    EXPECT_NE(relayed->GetCandidateManager(), manager);
    EXPECT_EQ(relayed->GetRelatedEndPoint(), Address("203.0.113.5"));
}

TEST(IceLocalCandidate, ReflexiveOfATcpPassiveHostIsTcpPassiveWithTheHostAsRelatedAddress)
{
    const IIceLocalCandidatePtr host = boost::make_shared<IceLocalCandidate>(
        2, 1, "HTP00010000", Stun::StunProtocolType::Tcp, IceCandidateType::Host, IceCandidateType::Host,
        IceTcpType::Passive, 0x7E9FFFFF, Address("10.0.0.1"), 7000, boost::make_shared<FakeIceCandidateManager>());
    const IceLocalCandidate reflexive(host, "STP00010002", IceCandidateType::ServerReflexive,
                                      IceCandidateType::ServerReflexive, 0x648FFFFF, Address("203.0.113.5"), 7100);
    EXPECT_EQ(reflexive.GetStreamId(), 2);
    EXPECT_EQ(reflexive.GetTransport(), Stun::StunProtocolType::Tcp);
    EXPECT_TRUE(reflexive.GetTcpType() == boost::make_optional(IceTcpType::Passive));
    EXPECT_EQ(reflexive.GetRelatedEndPoint(), Address("10.0.0.1"));
    EXPECT_EQ(reflexive.GetRelatedPort(), 7000);
    EXPECT_EQ(reflexive.GetPreferenceType(), IceCandidateType::ServerReflexive);
    // Being TCP and reflexive, this text shows both optional parts, the TCP type after the
    // candidate type and the related address at the end.
    EXPECT_EQ(reflexive.ToString(), "2 1 STP00010002 TCP ServerReflexive Passive 648FFFFF 203.0.113.5 7100 10.0.0.1 7000");
}

// A host is its own base and root, so both getters must return a shared pointer to the object
// itself. A candidate on the stack has no owner to share with, and boost reports this as
// bad_weak_ptr. Create local candidates with make_shared wherever their chain may be followed.
TEST(IceLocalCandidate, ChainOfACandidateNotOwnedBySharedPointerThrows)
{
    const IceLocalCandidate loose(1, 1, "HUS00010000", Stun::StunProtocolType::Udp, IceCandidateType::Host,
                                  IceCandidateType::Host, boost::none, 1, Address("10.0.0.1"), 5000,
                                  IIceCandidateManagerPtr());
    EXPECT_THROW(loose.GetBaseCandidate(), boost::bad_weak_ptr);
    EXPECT_THROW(loose.GetRootCandidate(), boost::bad_weak_ptr);
}
