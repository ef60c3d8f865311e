/*
 * Drives a single media stream by hand and checks how it pairs candidates, sends checks, nominates
 * and ends. A test adds local and remote candidates, starts the checks, sends them with
 * SendNextCheck, and then plays the network itself by reporting a success, a failure or an
 * incoming check straight to the stream. Fakes record the checks and route requests, a shared log
 * records events by name, and the clock moves only when a test moves it. The order of the calls
 * matters: the check list is built when the first usable remote candidates arrive, and a result
 * can be reported only for a check that was sent.
 */
#include "Net/Ice/IceMediaStream.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/FakeIceTransportManager.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCheckList.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceTestContext.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
using boost::chrono::milliseconds;
typedef std::vector<std::string> Words;

const Stun::StunProtocolType Udp = Stun::StunProtocolType::Udp;
const Stun::StunProtocolType Tcp = Stun::StunProtocolType::Tcp;

// Each test gets a new fixture, but passes of a loop inside one test share its log, clock,
// candidate manager and foundation manager. Such tests take a mark in the log or clear the
// recorded checks before each pass.
class IceMediaStreamTest : public ::testing::Test
{
protected:
    IceMediaStreamTest()
        : manager(boost::make_shared<FakeIceCandidateManager>()),
          transportManager(boost::make_shared<FakeIceTransportManager>()),
          foundationManager(boost::make_shared<IceFoundationManager>())
    {
        manager->followClock = true;
        // Stream() passes this context on, so the streams of a test get their routes from this
        // fake and its routeRequests shows what they asked for.
        ice.context->TransportManager = transportManager;
    }

    boost::shared_ptr<IceMediaStream> Stream(IceAgentRole role = IceAgentRole::Controlled, std::uint32_t components = 1)
    {
        return boost::make_shared<IceMediaStream>(1, components, role, foundationManager, ice.context,
                                                  ice.context->LogPrefix);
    }

    // By default a UDP host candidate of component 1. Candidates that keep the default foundation
    // count as alike, so a test passes another one where pairs must not share it.
    IIceLocalCandidatePtr Local(const char* address, std::uint16_t port, std::uint32_t priority,
                                Stun::StunProtocolType transport = Udp,
                                boost::optional<IceTcpType> tcpType = boost::none, std::int32_t component = 1,
                                const char* foundation = "H1")
    {
        return boost::make_shared<IceLocalCandidate>(1, component, foundation, transport, IceCandidateType::Host,
                                                     IceCandidateType::Host, tcpType, priority, Address(address), port,
                                                     manager);
    }

    // The base is a host candidate made on the spot and not added to the stream, so a test sees
    // only the relayed candidate itself.
    IIceLocalCandidatePtr Relayed(const char* address, const char* baseAddress)
    {
        return boost::make_shared<IceLocalCandidate>(Local(baseAddress, 5000, 100), "R1", IceCandidateType::Relayed,
                                                     IceCandidateType::Relayed, 50, Address(address), 40000,
                                                     Address("192.0.2.200"), 5000, manager);
    }

    // Each call makes a new object, so two calls with the same arguments act as one candidate
    // signalled twice. The related address and port repeat the candidate's own.
    IIceCandidatePtr Remote(const char* address, std::uint16_t port, std::uint32_t priority = 1000,
                            IceCandidateType type = IceCandidateType::Host, Stun::StunProtocolType transport = Udp,
                            boost::optional<IceTcpType> tcpType = boost::none, const char* foundation = "1",
                            std::int32_t component = 1)
    {
        return boost::make_shared<IceCandidate>(1, component, foundation, transport, type, tcpType, priority,
                                                Address(address), port, Address(address), port);
    }

    // The path as seen from this side. For an incoming check the remote part is where the check
    // came from, which need not match any signalled candidate.
    static Stun::StunTransportId Transport(const IIceCandidate& local, const char* remoteAddress,
                                           std::uint16_t remotePort)
    {
        return Stun::StunTransportId(Stun::StunEndPoint(local.GetTransport(), local.GetEndPoint(), local.GetPort()),
                                     Stun::StunEndPoint(local.GetTransport(), Address(remoteAddress), remotePort));
    }

    // The priority matters beyond the request itself: when a response reveals an unknown mapped
    // address, the local candidate learned from it takes the priority that the request carried.
    static Stun::IStunMessagePtr Request(std::uint32_t priority, bool useCandidate = false)
    {
        const Stun::IStunMessagePtr request =
            Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding);
        StunAttributeSerializerPriority& priorityAttribute = *StunAttributeSerializerPriority::Instance();
        priorityAttribute.SetValue(priority);
        request->AddAttribute(priorityAttribute);
        if (useCandidate)
            request->AddAttribute(*StunAttributeSerializerUseCandidate::Instance());
        return request;
    }

    // A null mapped address leaves XOR-MAPPED-ADDRESS out, which the stream has to treat as a
    // failed check.
    static Stun::IStunMessagePtr Response(const Stun::IStunMessagePtr& request, const char* mappedAddress,
                                          std::uint16_t mappedPort)
    {
        const Stun::IStunMessagePtr response = Stun::CreateStunMessage(
            Stun::StunMessageClass::SuccessResponse, Stun::StunMessageMethod::Binding, request->GetTransactionId());
        if (mappedAddress)
        {
            Stun::StunAttributeSerializerXorMappedAddress& mapped =
                *Stun::StunAttributeSerializerXorMappedAddress::Instance();
            mapped.SetIPEndPoint(Net::IPEndPoint(boost::asio::ip::make_address(mappedAddress), mappedPort));
            response->AddAttribute(mapped);
        }
        return response;
    }

    // The latest check made on the pair.
    IIceCheckPtr CheckOf(const IIceCandidatePairPtr& pair)
    {
        // Searched from the back because a pair can be checked more than once, for example by a
        // triggered check after an ordinary one, and a result belongs to the newest. Returns null
        // when the pair has not been checked.
        for (auto it = manager->checks.rbegin(); it != manager->checks.rend(); ++it)
            if ((*it)->GetPair() == pair)
                return *it;
        return IIceCheckPtr();
    }

    // Runs the pair's check to a success whose mapped address is the local
    // candidate's own.
    bool Succeed(IceMediaStream& stream, const IIceCandidatePairPtr& pair, bool useCandidate = false)
    {
        // The pair's check must have been sent before, usually through SendUntil, since the result
        // is reported for that check.
        const IIceCheckPtr check = CheckOf(pair);
        EXPECT_TRUE(check);
        const IIceLocalCandidatePtr& local = pair->GetLocalCandidate();
        // With useCandidate set, the reported request is one that carried USE-CANDIDATE, which is
        // how a controlling side's nomination is confirmed.
        return stream.OnCheckSucceeded(check, pair->GetTransportId(), Request(local->GetPriority(), useCandidate),
                                       Response(Request(0), local->GetEndPoint().ToString().c_str(), local->GetPort()));
    }

    // The local candidate and one remote one, both gatherings complete, checks
    // started: their pair.
    IIceCandidatePairPtr StartOnePair(IceMediaStream& stream, const IIceLocalCandidatePtr& local)
    {
        // Unlike StartTwoPairs, this also reports both gatherings as complete, for tests about
        // what a stream does when its checks have run out and no further candidates can come.
        const IIceCandidatePtr remote = Remote("198.51.100.1", 6000);
        stream.AddLocalCandidates({local});
        stream.AddRemoteCandidates({remote});
        stream.LocalCandidateGatheringComplete();
        stream.RemoteCandidateGatheringComplete();
        stream.StartChecks();
        return stream.FindPair(local, remote);
    }

    void SendUntil(IceMediaStream& stream, const IIceCandidatePairPtr& pair)
    {
        // Other pairs and triggered checks may go out first, so several sends can be needed; ten
        // is the limit. Nothing is sent if the pair is already in progress.
        for (int i = 0; i < 10 && pair->GetState() != IceCandidatePairState::InProgress; ++i)
            stream.SendNextCheck();
        ASSERT_EQ(pair->GetState(), IceCandidatePairState::InProgress);
    }

    Words EventsFrom(std::size_t mark) const
    {
        // One copy is taken so that both iterators belong to the same vector. A mark beyond the
        // end is cut to the size and gives an empty list.
        const Words events = ice.Events();
        return Words(events.begin() + static_cast<std::ptrdiff_t>(std::min(mark, events.size())), events.end());
    }

    // One local candidate and two remote ones of different foundations, checks
    // started: the pair to the remote of priority 3000 and the one to 1000.
    struct TwoPairs
    {
        boost::shared_ptr<IceMediaStream> stream;
        IIceLocalCandidatePtr local;
        IIceCandidatePairPtr high;
        IIceCandidatePairPtr low;
    };
    // The separate foundations A and B let both pairs be checked without one waiting for the
    // other's result, and let a test select the foundation of one pair only. Both gatherings stay
    // open here.
    TwoPairs StartTwoPairs(IceAgentRole role)
    {
        // The two pairs stay null until the candidates have been added and the stream can find
        // them.
        TwoPairs two{Stream(role), Local("192.0.2.1", 5000, 100), IIceCandidatePairPtr(), IIceCandidatePairPtr()};
        const IIceCandidatePtr high = Remote("198.51.100.1", 6000, 3000, IceCandidateType::Host, Udp, boost::none, "A");
        const IIceCandidatePtr low = Remote("198.51.100.2", 6000, 1000, IceCandidateType::Host, Udp, boost::none, "B");
        two.stream->AddLocalCandidates({two.local});
        two.stream->AddRemoteCandidates({high, low});
        two.stream->StartChecks();
        two.high = two.stream->FindPair(two.local, high);
        two.low = two.stream->FindPair(two.local, low);
        return two;
    }

    IceTestContext ice;
    boost::shared_ptr<FakeIceCandidateManager> manager;
    boost::shared_ptr<FakeIceTransportManager> transportManager;
    IIceFoundationManagerPtr foundationManager;
};

// Each row names two candidates and whether they may form a pair; the answer must not depend on
// when they arrive.
TEST_F(IceMediaStreamTest, PairingRules)
{
    struct Case
    {
        const char* name;
        IIceLocalCandidatePtr local;
        IIceCandidatePtr remote;
        bool paired;
    };
    const Case cases[] = {
        {"RelayedToPrivate192", Relayed("203.0.113.5", "192.0.2.1"), Remote("192.168.1.10", 6000), false},
        {"RelayedToPrivate10", Relayed("203.0.113.5", "192.0.2.1"), Remote("10.0.0.5", 6000), false},
        {"RelayedToPrivate172", Relayed("203.0.113.5", "192.0.2.1"), Remote("172.31.255.1", 6000), false},
        {"RelayedToLinkLocal", Relayed("2001:db8::5", "2001:db8::1"), Remote("fe80::1", 6000), false},
        {"RelayedToPublic172", Relayed("203.0.113.5", "192.0.2.1"), Remote("172.32.0.1", 6000), true},
        {"RelayedToPrivateReflexive", Relayed("203.0.113.5", "192.0.2.1"),
         Remote("192.168.1.10", 6000, 1000, IceCandidateType::ServerReflexive), true},
        {"HostToPrivate", Local("192.0.2.1", 5000, 100), Remote("192.168.1.10", 6000), true},
        {"LinkLocalToLinkLocal", Local("fe80::2", 5000, 100), Remote("fe80::1", 6000), true},
        {"LinkLocalToGlobal", Local("fe80::2", 5000, 100), Remote("2001:db8::1", 6000), false},
        {"GlobalToLinkLocal", Local("2001:db8::2", 5000, 100), Remote("fe80::1", 6000), false},
        {"OtherFamily", Local("192.0.2.1", 5000, 100), Remote("2001:db8::1", 6000), false},
        {"OtherTransport", Local("192.0.2.1", 5000, 100), Remote("198.51.100.1", 6000, 1000, IceCandidateType::Host, Tcp,
                                                                  IceTcpType::Passive), false},
        {"OtherComponent", Local("192.0.2.1", 5000, 100, Udp, boost::none, 2),
         Remote("198.51.100.1", 6000), false},
        {"ActiveToPassive", Local("192.0.2.1", 9, 100, Tcp, IceTcpType::Active),
         Remote("198.51.100.1", 6000, 1000, IceCandidateType::Host, Tcp, IceTcpType::Passive), true},
        {"ActiveToActive", Local("192.0.2.1", 9, 100, Tcp, IceTcpType::Active),
         Remote("198.51.100.1", 9, 1000, IceCandidateType::Host, Tcp, IceTcpType::Active), false},
        {"ActiveToSimultaneous", Local("192.0.2.1", 9, 100, Tcp, IceTcpType::Active),
         Remote("198.51.100.1", 6000, 1000, IceCandidateType::Host, Tcp, IceTcpType::Simultaneous), false},
        {"SimultaneousToSimultaneous", Local("192.0.2.1", 5000, 100, Tcp, IceTcpType::Simultaneous),
         Remote("198.51.100.1", 6000, 1000, IceCandidateType::Host, Tcp, IceTcpType::Simultaneous), true},
        {"PassiveIsNeverPaired", Local("192.0.2.1", 5000, 100, Tcp, IceTcpType::Passive),
         Remote("198.51.100.1", 9, 1000, IceCandidateType::Host, Tcp, IceTcpType::Active), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both orders: pairs built with the check list and paired one by one later.
        for (int order = 0; order < 2; ++order)
        {
            // A new stream for each order, so that the candidates of the first pass cannot
            // influence the second.
            const auto stream = Stream();
            // A pair of its own so that the check list exists before the case's
            // candidates come in the second order.
            const IIceLocalCandidatePtr other = Local("192.0.2.99", 5999, 1, Udp, boost::none, 1, "X");
            const IIceCandidatePtr otherRemote = Remote("198.51.100.99", 6999, 1, IceCandidateType::Host, Udp,
                                                        boost::none, "X");
            if (order == 0)
            {
                // Nothing is paired while only locals are known. The remote batch then builds the
                // list from all candidates at once.
                stream->AddLocalCandidates({c.local, other});
                stream->AddRemoteCandidates({c.remote, otherRemote});
            }
            else
            {
                stream->AddLocalCandidates({other});
                stream->AddRemoteCandidates({otherRemote});
                // Confirms that the list already exists, without which the second order would
                // merely repeat the first.
                ASSERT_EQ(stream->GetState(), IceMediaStreamState::Running);
                // The local candidate arrives while only the unrelated remote is known, so the
                // pair in question can arise only when its remote candidate follows.
                stream->AddLocalCandidates({c.local});
                stream->AddRemoteCandidates({c.remote});
            }
            const IIceCandidatePairPtr pair = stream->FindPair(c.local, c.remote);
            EXPECT_EQ(static_cast<bool>(pair), c.paired) << "order " << order;
            if (pair) {
                // Being found by the stream is not enough: a pair can be known to it without being
                // in the check list, as happens with a valid pair learned from a response.
                EXPECT_TRUE(stream->GetCheckList()->HasPair(pair)); }
        }
    }
}

TEST_F(IceMediaStreamTest, CandidatesBeforeAnyRemoteOneMakeNoCheckListAndTheFirstRemoteBatchPairsThemAll)
{
    // Two components are asked for, but candidates will come for component 1 only. The count
    // therefore falls from 2 to 1 when the check list is built.
    const auto stream = Stream(IceAgentRole::Controlled, 2);
    const IIceLocalCandidatePtr a = Local("192.0.2.1", 5000, 100);
    const IIceLocalCandidatePtr b = Local("192.0.2.2", 5000, 90);
    stream->AddLocalCandidates({a, b});
    EXPECT_EQ(stream->GetState(), IceMediaStreamState::Pending);
    EXPECT_EQ(stream->GetComponentCount(), 2u);
    const IIceCandidatePtr r = Remote("198.51.100.1", 6000);
    stream->AddRemoteCandidates({r});
    EXPECT_EQ(stream->GetState(), IceMediaStreamState::Running);
    EXPECT_EQ(stream->GetComponentCount(), 1u);
    // Two locals with one remote make two pairs. The local candidate that comes later adds a
    // third.
    EXPECT_EQ(stream->GetCheckList()->GetPairCount(), 2u);
    const IIceLocalCandidatePtr c = Local("192.0.2.3", 5000, 80);
    const std::size_t mark = ice.Events().size();
    stream->AddLocalCandidates({c});
    // A late local candidate is recorded first and then paired at once with the remote already
    // known, giving one added pair.
    EXPECT_EQ(EventsFrom(mark), (Words{"Local", "Add"}));
    EXPECT_TRUE(stream->FindPair(c, r));
    // The same remote candidate again adds nothing.
    stream->AddRemoteCandidates({Remote("198.51.100.1", 6000)});
    EXPECT_EQ(stream->GetRemoteCandidates().size(), 1u);
    EXPECT_EQ(stream->GetCheckList()->GetPairCount(), 3u);
}

// The three local candidates share address and port. Priority 100 beside an existing 100 is
// dropped without any event, while 200 takes the place of 100.
TEST_F(IceMediaStreamTest, RedundantLocalCandidateIsDroppedOrReplacesALowerOne)
{
    const auto stream = Stream();
    const IIceLocalCandidatePtr first = Local("192.0.2.1", 5000, 100);
    const IIceCandidatePtr remote = Remote("198.51.100.1", 6000);
    stream->AddLocalCandidates({first});
    stream->AddRemoteCandidates({remote});
    const std::size_t mark = ice.Events().size();
    stream->AddLocalCandidates({Local("192.0.2.1", 5000, 100)});
    EXPECT_EQ(EventsFrom(mark), Words());
    const IIceLocalCandidatePtr higher = Local("192.0.2.1", 5000, 200);
    stream->AddLocalCandidates({higher});
    EXPECT_EQ(EventsFrom(mark), (Words{"LocalRemove", "Local", "Add"}));
    EXPECT_EQ(stream->GetLocalCandidates(), (std::vector<IIceLocalCandidatePtr>{higher}));
    // Replacing the candidate removes it from the list of locals but not its pair, so both pairs
    // can still be found.
    EXPECT_TRUE(stream->FindPair(first, remote));
    EXPECT_TRUE(stream->FindPair(higher, remote));
}

// Checks for a reflexive candidate would leave from its base anyway, so only the base is paired.
// The base is then ranked by the reflexive candidate's higher priority, whether that one is known
// at the start or arrives later.
TEST_F(IceMediaStreamTest, ReflexiveCandidateIsNeverPairedAndLendsItsPriorityToItsBase)
{
    const IIceCandidatePtr remote = Remote("198.51.100.1", 6000, 1000);
    for (int arrivesLater = 0; arrivesLater < 2; ++arrivesLater)
    {
        SCOPED_TRACE(arrivesLater);
        const auto stream = Stream();
        const IIceLocalCandidatePtr host = Local("192.0.2.1", 5000, 100);
        const IIceLocalCandidatePtr reflexive = boost::make_shared<IceLocalCandidate>(
            host, "S1", IceCandidateType::ServerReflexive, IceCandidateType::ServerReflexive, 300,
            Address("203.0.113.9"), 41000);
        if (arrivesLater)
        {
            stream->AddLocalCandidates({host});
            stream->AddRemoteCandidates({remote});
            const std::size_t mark = ice.Events().size();
            stream->AddLocalCandidates({reflexive});
            // No Add follows: the late candidate makes no pair, it only changes priorities that
            // already exist.
            EXPECT_EQ(EventsFrom(mark), (Words{"Local", "LocalPriority", "LocalPriority"}));
        }
        else
        {
            stream->AddLocalCandidates({host, reflexive});
            stream->AddRemoteCandidates({remote});
        }
        EXPECT_FALSE(stream->FindPair(reflexive, remote));
        const IIceCandidatePairPtr pair = stream->FindPair(host, remote);
        ASSERT_TRUE(pair);
        // The pair counts with 300 from the reflexive candidate instead of the host's own 100.
        EXPECT_EQ(pair->GetPriority(), IceCandidatePair::ComputePriority(300, 1000, IceAgentRole::Controlled));
    }
}

// A check from an unknown address teaches the stream a remote candidate. When the same address is
// signalled afterwards, the learned candidate must take on the signalled details without being
// added again.
TEST_F(IceMediaStreamTest, PeerReflexiveRemoteCandidatesFromChecksAndTheirLaterSignalling)
{
    const auto stream = Stream();
    const IIceLocalCandidatePtr local = Local("192.0.2.1", 5000, 100);
    stream->AddLocalCandidates({local});
    stream->AddRemoteCandidates({Remote("198.51.100.1", 6000)});
    stream->StartChecks();
    // Neither source address was signalled. The priorities 555 and 556 come with the checks and
    // become those of the learned candidates, which follow the signalled one in the list at
    // positions 1 and 2.
    stream->OnIncomingCheck(Transport(*local, "198.51.100.7", 7000), local, 555, false);
    stream->OnIncomingCheck(Transport(*local, "198.51.100.8", 7000), local, 556, false);
    ASSERT_EQ(stream->GetRemoteCandidates().size(), 3u);
    const IIceCandidatePtr learned = stream->GetRemoteCandidates()[1];
    EXPECT_EQ(learned->GetFoundation(), "PeerReflexive1");
    EXPECT_EQ(learned->GetType(), IceCandidateType::PeerReflexive);
    EXPECT_EQ(learned->GetPriority(), 555u);
    // A learned candidate has no other address to relate to, so it repeats the one the check came
    // from.
    EXPECT_EQ(learned->GetRelatedEndPoint(), Address("198.51.100.7"));
    EXPECT_EQ(learned->GetRelatedPort(), 7000);
    EXPECT_EQ(stream->GetRemoteCandidates()[2]->GetFoundation(), "PeerReflexive2");
    const IIceCandidatePairPtr pair = stream->FindPair(local, learned);
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->IsCheckReceived());
    // Both incoming checks called for a check in return. These go ahead of ordinary checks, and
    // the one that came in first is answered first.
    EXPECT_TRUE(stream->SendNextCheck());
    EXPECT_EQ(ice.Events().back(), "Trigger");
    EXPECT_EQ(manager->checks.back()->GetPair(), pair);

    // Signalled later: updated in place, no second pair.
    const std::uint64_t before = pair->GetPriority();
    const std::size_t mark = ice.Events().size();
    stream->AddRemoteCandidates({Remote("198.51.100.7", 7000, 2000, IceCandidateType::ServerReflexive)});
    EXPECT_EQ(EventsFrom(mark), (Words{"RemoteUpdated", "RemoteUpdated"}));
    EXPECT_EQ(stream->GetRemoteCandidates().size(), 3u);
    // The object learned earlier is changed itself, so the pair that refers to it sees the new
    // type and foundation.
    EXPECT_EQ(learned->GetType(), IceCandidateType::ServerReflexive);
    EXPECT_EQ(learned->GetFoundation(), "1");
    // The pair's priority is computed again, now with 2000 in place of 555.
    EXPECT_NE(pair->GetPriority(), before);
    // One pair with the signalled candidate and two with the learned ones; the later signalling
    // adds none.
    EXPECT_EQ(stream->GetCheckList()->GetPairCount(), 3u);
}

// An active TCP candidate is signalled with port 9, while its connection comes from a port not
// known beforehand, here 54321. The stream must match it by address and not learn a new candidate
// because the ports differ.
TEST_F(IceMediaStreamTest, IncomingTcpCheckOnAPassiveCandidateMatchesTheSignalledActiveOne)
{
    const auto stream = Stream();
    const IIceLocalCandidatePtr passive = Local("192.0.2.1", 5000, 100, Tcp, IceTcpType::Passive);
    const IIceCandidatePtr active = Remote("198.51.100.1", 9, 1000, IceCandidateType::Host, Tcp, IceTcpType::Active);
    // Passive candidates are not paired on their own, so the UDP candidates supply the pair that
    // gets the check list going.
    stream->AddLocalCandidates({passive, Local("192.0.2.1", 5001, 100)});
    stream->AddRemoteCandidates({active, Remote("198.51.100.1", 6000)});
    stream->StartChecks();
    stream->OnIncomingCheck(Transport(*passive, "198.51.100.1", 54321), passive, 7, false);
    EXPECT_EQ(stream->GetRemoteCandidates().size(), 2u);
    const IIceCandidatePairPtr pair = stream->FindPair(passive, active);
    // Ordinary pairing leaves this combination out, so the pair exists only because the check came
    // in.
    ASSERT_TRUE(pair);
    EXPECT_TRUE(stream->GetCheckList()->HasPair(pair));
}

// Nomination on the controlled side needs two things, USE-CANDIDATE from the peer and a successful
// check of its own. They may come in either order, and the second one completes the stream.
TEST_F(IceMediaStreamTest, ControlledSideNominatesWhereUseCandidateAndASuccessfulCheckMeet)
{
    for (int useCandidateFirst = 0; useCandidateFirst < 2; ++useCandidateFirst)
    {
        SCOPED_TRACE(useCandidateFirst);
        // The log is shared by both passes, so the count of nominations starts from here.
        const std::size_t mark = ice.Events().size();
        const auto stream = Stream();
        const IIceLocalCandidatePtr local = Local("192.0.2.1", 5000, 100);
        const IIceCandidatePtr remote = Remote("198.51.100.1", 6000);
        stream->AddLocalCandidates({local});
        stream->AddRemoteCandidates({remote});
        stream->StartChecks();
        const IIceCandidatePairPtr pair = stream->FindPair(local, remote);
        SendUntil(*stream, pair);
        if (useCandidateFirst)
        {
            // USE-CANDIDATE comes while the pair's own check has not yet succeeded. The stream has
            // to remember it on the pair and keep running until the success arrives.
            stream->OnIncomingCheck(pair->GetTransportId(), local, 9, true);
            EXPECT_TRUE(pair->IsUseCandidate());
            EXPECT_EQ(stream->GetState(), IceMediaStreamState::Running);
            EXPECT_TRUE(Succeed(*stream, pair));
        }
        else
        {
            EXPECT_TRUE(Succeed(*stream, pair));
            EXPECT_EQ(stream->GetState(), IceMediaStreamState::Running);
            // The pair is valid already, so the incoming check nominates it at once.
            stream->OnIncomingCheck(pair->GetTransportId(), local, 9, true);
        }
        EXPECT_TRUE(pair->IsNominated());
        EXPECT_EQ(stream->GetState(), IceMediaStreamState::Completed);
        EXPECT_TRUE(stream->HasApplicationData(pair));
        const Words events = EventsFrom(mark);
        EXPECT_EQ(std::count(events.begin(), events.end(), "Nominate"), 1);
    }
}

// A lower pair must not win merely because it answered first. It waits while a higher pair's check
// is still young, and it must also have been reached by the peer.
TEST_F(IceMediaStreamTest, ControllingSideNominatesTheBestValidPairOnceHigherChecksAreOlderThan500ms)
{
    const TwoPairs two = StartTwoPairs(IceAgentRole::Controlling);
    const auto& stream = two.stream;
    const IIceLocalCandidatePtr& local = two.local;
    const IIceCandidatePairPtr& highPair = two.high;
    const IIceCandidatePairPtr& lowPair = two.low;
    SendUntil(*stream, highPair);
    SendUntil(*stream, lowPair);
    // Valid, but not yet reached by the peer: no nomination.
    EXPECT_TRUE(Succeed(*stream, lowPair));
    EXPECT_FALSE(lowPair->IsUseCandidate());
    // The peer has now reached the pair, but the higher pair's check was only just sent, so the
    // nomination still waits.
    stream->OnIncomingCheck(lowPair->GetTransportId(), local, 9, false);
    EXPECT_FALSE(lowPair->IsUseCandidate());
    // At exactly 500 ms the higher check still holds the nomination back; one millisecond more
    // lets it through. The decision is made in Update, not by the clock itself.
    ice.clock.Advance(milliseconds(500));
    stream->Update();
    EXPECT_FALSE(lowPair->IsUseCandidate());
    ice.clock.Advance(milliseconds(1));
    stream->Update();
    EXPECT_TRUE(lowPair->IsUseCandidate());
    // The route for application data is there as soon as the pair is chosen, before the nominating
    // check has succeeded.
    EXPECT_TRUE(stream->HasApplicationData(lowPair));
    // Its next check carries USE-CANDIDATE; the success completes the stream.
    SendUntil(*stream, lowPair);
    Succeed(*stream, lowPair, true);
    EXPECT_TRUE(lowPair->IsNominated());
    EXPECT_EQ(stream->GetState(), IceMediaStreamState::Completed);
}

// The lower pair is valid and reached by the peer, as in the test before. Selecting its foundation
// takes the place of the 500 ms wait, so the nomination follows without the clock moving or Update
// being called.
TEST_F(IceMediaStreamTest, ControllingSideNominatesAPairOfASelectedFoundationAtOnce)
{
    const TwoPairs two = StartTwoPairs(IceAgentRole::Controlling);
    const auto& stream = two.stream;
    const IIceLocalCandidatePtr& local = two.local;
    const IIceCandidatePairPtr& lowPair = two.low;
    SendUntil(*stream, lowPair);
    Succeed(*stream, lowPair);
    stream->OnIncomingCheck(lowPair->GetTransportId(), local, 9, false);
    EXPECT_FALSE(lowPair->IsUseCandidate());
    stream->AddSelectedFoundation(lowPair->GetFoundation());
    EXPECT_TRUE(lowPair->IsUseCandidate());
}

TEST_F(IceMediaStreamTest, CheckResultsThatFailOrLearnAPeerReflexiveLocalCandidate)
{
    const auto stream = Stream();
    const IIceLocalCandidatePtr local = Local("192.0.2.1", 5000, 100);
    const IIceCandidatePtr remote = Remote("198.51.100.1", 6000);
    // The second remote has a foundation of its own, so its pair does not depend on the outcome of
    // the first one.
    const IIceCandidatePtr second = Remote("198.51.100.2", 6000, 900, IceCandidateType::Host, Udp, boost::none, "2");
    stream->AddLocalCandidates({local});
    stream->AddRemoteCandidates({remote, second});
    stream->StartChecks();
    const IIceCandidatePairPtr pair = stream->FindPair(local, remote);
    SendUntil(*stream, pair);
    // No XOR-MAPPED-ADDRESS: a failed check.
    EXPECT_FALSE(stream->OnCheckSucceeded(CheckOf(pair), pair->GetTransportId(), Request(1), Response(Request(1), nullptr, 0)));
    EXPECT_EQ(pair->GetState(), IceCandidatePairState::Failed);

    const IIceCandidatePairPtr other = stream->FindPair(local, second);
    SendUntil(*stream, other);
    EXPECT_TRUE(stream->OnCheckSucceeded(CheckOf(other), other->GetTransportId(), Request(4242),
                                         Response(Request(1), "203.0.113.9", 41000)));
    ASSERT_EQ(stream->GetLocalCandidates().size(), 2u);
    const IIceLocalCandidatePtr learned = stream->GetLocalCandidates()[1];
    EXPECT_EQ(learned->GetType(), IceCandidateType::PeerReflexive);
    EXPECT_EQ(learned->GetPriority(), 4242u);
    EXPECT_EQ(learned->GetBaseCandidate(), local);
    const IIceCandidatePairPtr valid = stream->FindPair(learned, second);
    ASSERT_TRUE(valid);
    EXPECT_TRUE(valid->IsValid());
    // The success makes valid a pair built from the learned candidate, not the pair that was
    // checked. That valid pair stays out of the check list because it needs no check of its own,
    // and the checked pair refers to it.
    EXPECT_FALSE(stream->GetCheckList()->HasPair(valid));
    EXPECT_EQ(other->GetValidPair(), valid);
    EXPECT_EQ(stream->GetValidPairs(), (std::vector<IIceCandidatePairPtr>{valid}));
}

// Peers with regular nomination (aioice; libnice in its regular mode) send
// USE-CANDIDATE only after their own checks ended, and a controlling side nominates
// only a pair on which the peer's check has arrived: a stream with valid pairs must
// wait for the nomination, but not for ever.
TEST_F(IceMediaStreamTest, RegressionStreamWithValidPairsWaitsForTheNominationAfterItsChecksEnded)
{
    // Four passes: each role once with a nomination that comes late and once with none at all.
    for (const IceAgentRole role : {IceAgentRole::Controlled, IceAgentRole::Controlling})
        for (int nominated = 0; nominated < 2; ++nominated)
        {
            SCOPED_TRACE(std::string(role == IceAgentRole::Controlled ? "controlled" : "controlling") +
                         (nominated ? ", nominated" : ""));
            const auto stream = Stream(role);
            const IIceLocalCandidatePtr local = Local("192.0.2.1", 5000, 100);
            const IIceCandidatePairPtr pair = StartOnePair(*stream, local);
            SendUntil(*stream, pair);
            Succeed(*stream, pair);
            ASSERT_TRUE(stream->GetCheckList()->AreChecksFinished());
            // Taken from the runtime clock that the stream works with, so the times set below
            // count from the end of the checks.
            const Chrono::steady_clock::time_point ended = IO::RuntimeClock::now();
            stream->Update();
            EXPECT_EQ(stream->GetState(), IceMediaStreamState::Running);
            if (nominated)
            {
                // Two seconds after the last check, the stream must still be waiting and accept a
                // nomination.
                ice.clock.Set(ended + boost::chrono::seconds(2));
                stream->Update();
                // The controlled side is told; the controlling side learns that the
                // peer reaches it and nominates with its next check.
                stream->OnIncomingCheck(pair->GetTransportId(), local, 9, role == IceAgentRole::Controlled);
                if (role == IceAgentRole::Controlling)
                {
                    // The incoming check only permits the nomination. The controlling side still
                    // has to send a further check with USE-CANDIDATE and see it succeed.
                    SendUntil(*stream, pair);
                    Succeed(*stream, pair, true);
                }
                EXPECT_EQ(stream->GetState(), IceMediaStreamState::Completed);
                continue;
            }
            // One nanosecond before the wait is over the stream still runs; at exactly
            // NominationWait it fails.
            ice.clock.Set(ended + IceMediaStream::NominationWait - boost::chrono::nanoseconds(1));
            stream->Update();
            EXPECT_EQ(stream->GetState(), IceMediaStreamState::Running);
            ice.clock.Set(ended + IceMediaStream::NominationWait);
            stream->Update();
            EXPECT_EQ(stream->GetState(), IceMediaStreamState::Failed);
            EXPECT_EQ(ice.Events(true).back(), "Meda Stream 1 Failed");
        }
}

// With no valid pair there is nothing to nominate, so the stream does not wait: the report of the
// failed check ends it directly, without an Update.
TEST_F(IceMediaStreamTest, StreamWithoutAValidPairFailsOnceItsChecksEnd)
{
    const auto stream = Stream();
    const IIceLocalCandidatePtr local = Local("192.0.2.1", 5000, 100);
    const IIceCandidatePairPtr pair = StartOnePair(*stream, local);
    SendUntil(*stream, pair);
    stream->OnCheckFailed(CheckOf(pair));
    EXPECT_EQ(stream->GetState(), IceMediaStreamState::Failed);
}

// A 64 KiB edge frame holds about 2,000 candidates, and a peer may send any number
// of frames: what the stream keeps must not grow with them.
TEST_F(IceMediaStreamTest, RegressionRemoteCandidatesAndPairsStayBounded)
{
    // Two locals double the possible pairs, so the limit on pairs is tested as well as the one on
    // remote candidates.
    const auto stream = Stream();
    const IIceLocalCandidatePtr a = Local("10.1.0.1", 5000, 100);
    const IIceLocalCandidatePtr b = Local("10.1.0.2", 5000, 90);
    stream->AddLocalCandidates({a, b});
    for (int batch = 0; batch < 100; ++batch)
    {
        std::vector<IIceCandidatePtr> candidates;
        for (int i = 0; i < 100; ++i)
        {
            const int n = batch * 100 + i;
            const std::string address = "10.2." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
            candidates.push_back(Remote(address.c_str(), 6000));
        }
        stream->AddRemoteCandidates(candidates);
    }
    for (int n = 0; n < 1000; ++n)
    {
        const std::string address = "10.3." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
        // Learning from checks is a second way into the list. These 1,000 unknown sources come
        // when it is already full and must not get past the same limit.
        stream->OnIncomingCheck(Transport(*a, address.c_str(), 7000), a, 5, false);
    }
    EXPECT_EQ(stream->GetRemoteCandidates().size(), IceMediaStream::MaxRemoteCandidates);
    EXPECT_EQ(stream->GetCheckList()->GetPairCount(), IceCheckList::MaxPairs);
    // The stream's own table of pairs is measured too, since pairs turned away by the check list
    // could otherwise pile up there.
    EXPECT_LE(stream->GetPairTableSize(), IceCheckList::MaxPairs);
    std::size_t dropLines = 0;
    for (const std::string& line : ice.Events(true))
        if (line.find("Remote candidates beyond 100 are dropped") != std::string::npos)
            ++dropLines;
    // The limit is reported once, not for each of the thousands of candidates beyond it.
    EXPECT_EQ(dropLines, 1u);
}

// Loopback, multicast, broadcast and unspecified addresses are refused both when signalled and
// when a check names them as its source. The last entry hides IPv4 loopback inside an IPv6
// address.
TEST_F(IceMediaStreamTest, RegressionCandidatesAimedAtThisHostMakeNoPair)
{
    const char* const addresses[] = {"127.0.0.1", "::1", "224.0.0.1", "255.255.255.255", "ff02::1",
                                     "0.0.0.0", "::", "::ffff:127.0.0.1"};
    for (const char* address : addresses)
    {
        SCOPED_TRACE(address);
        // The manager outlives each pass, and the count of checks below must cover this stream
        // only.
        manager->checks.clear();
        const auto stream = Stream();
        const IIceLocalCandidatePtr v4 = Local("192.0.2.1", 5000, 100);
        const IIceLocalCandidatePtr v6 = Local("2001:db8::1", 5000, 100);
        // A local candidate of either family is present, so a refused address cannot be missing
        // merely because it had no partner to pair with.
        stream->AddLocalCandidates({v4, v6});
        stream->AddRemoteCandidates({Remote(address, 6000)});
        EXPECT_TRUE(stream->GetRemoteCandidates().empty());
        // A batch whose candidates are all refused does not count as the first remote batch, so no
        // check list is built.
        EXPECT_EQ(stream->GetState(), IceMediaStreamState::Pending);
        // Nor does a check that claims to come from there.
        stream->AddRemoteCandidates({Remote("198.51.100.1", 6000), Remote("2001:db8::9", 6000)});
        const bool v6Address = Address(address).IsIPv6() && !boost::asio::ip::make_address(address).to_v6().is_v4_mapped();
        const IIceLocalCandidatePtr& local = v6Address ? v6 : v4;
        stream->OnIncomingCheck(Transport(*local, address, 6000), local, 5, false);
        EXPECT_EQ(stream->GetRemoteCandidates().size(), 2u);
        stream->StartChecks();
        // Sends until nothing is left, so that a triggered check towards the refused address would
        // also show up.
        while (stream->SendNextCheck())
        {
        }
        // One check for each accepted remote, since each has only one local candidate of its own
        // family.
        EXPECT_EQ(manager->checks.size(), 2u);
        for (const auto& check : manager->checks)
            EXPECT_NE(check->GetPair()->GetRemoteCandidate()->GetEndPoint(), Address(address));
    }
}

// Two pairs are nominated one after the other. The choice is settled when the selected pair is
// first asked for; it then stays the same, and the pair not chosen gives up its route.
TEST_F(IceMediaStreamTest, SelectedPairIsStableAndTheOtherPairsLetTheirApplicationDataGo)
{
    const TwoPairs two = StartTwoPairs(IceAgentRole::Controlled);
    const auto& stream = two.stream;
    const IIceLocalCandidatePtr& local = two.local;
    const IIceCandidatePairPtr& highPair = two.high;
    const IIceCandidatePairPtr& lowPair = two.low;
    SendUntil(*stream, highPair);
    SendUntil(*stream, lowPair);
    // The peer names both pairs, so either becomes nominated as soon as its own check succeeds.
    stream->OnIncomingCheck(lowPair->GetTransportId(), local, 9, true);
    stream->OnIncomingCheck(highPair->GetTransportId(), local, 9, true);
    // The triggered checks, so that neither pair is pending when the other is
    // nominated.
    SendUntil(*stream, lowPair);
    SendUntil(*stream, highPair);
    Succeed(*stream, lowPair);
    EXPECT_EQ(stream->GetState(), IceMediaStreamState::Completed);
    // The higher pair succeeds only after the stream has completed through the lower one, and is
    // still nominated.
    Succeed(*stream, highPair);
    EXPECT_TRUE(highPair->IsNominated());
    EXPECT_TRUE(stream->HasApplicationData(lowPair));
    EXPECT_TRUE(stream->HasApplicationData(highPair));
    // Both routes are kept for now, because the choice between the pairs has not been made yet.
    EXPECT_TRUE(ice.stunClient->removedApplicationDataRoutes.empty());

    const IceSelectedPair selected = stream->GetSelectedPair(1);
    // The higher pair is chosen although the lower one was nominated first.
    EXPECT_EQ(selected.pair, highPair);
    ASSERT_TRUE(selected.applicationData);
    EXPECT_EQ(selected.applicationData->GetTransportId(), highPair->GetTransportId());
    EXPECT_FALSE(stream->HasApplicationData(lowPair));
    EXPECT_EQ(ice.stunClient->removedApplicationDataRoutes,
              (std::vector<Stun::StunTransportId>{lowPair->GetTransportId()}));
    EXPECT_EQ(ice.Events().back(), "Selected");
    const IceSelectedPair again = stream->GetSelectedPair(1);
    EXPECT_EQ(again.pair, selected.pair);
    // The second request returns the same application data object, and the log shows that no
    // second selection took place.
    EXPECT_EQ(again.applicationData, selected.applicationData);
    const Words events = ice.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Selected"), 1);
    // A route was requested once for each pair and not again on selection. Both entries name the
    // same local end point because the pairs share one local candidate.
    EXPECT_EQ(transportManager->routeRequests,
              (std::vector<std::string>{"Half " + lowPair->GetTransportId().local.ToString(),
                                        "Half " + highPair->GetTransportId().local.ToString()}));
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
