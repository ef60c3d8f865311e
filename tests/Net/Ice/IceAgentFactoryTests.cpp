/*
 * Checks how an agent mode from 0 to 3 and the presence of STUN and TURN locators decide the parts
 * an agent is built from, and that other modes are refused. The first test turns the gatherers it
 * receives into short names and compares these and the type preference rows with a table. The
 * other two create agents through the factory calls and look only at the result, the log and the
 * initial state. No test runs its io_service, so everything checked is there as soon as the calls
 * return.
 */
#include "Net/Ice/IceAgentFactory.h"

#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererTcpStunServer.h"
#include "Net/Ice/IceCandidateGathererTcpTeredo.h"
#include "Net/Ice/IceCandidateGathererTcpTurnServer.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpTeredo.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/IceTypePreferenceRows.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

typedef TypePreferenceRow Row;

// Maps each gatherer to a short name by its exact dynamic type and keeps the order of the input,
// so a caller can compare kind and order in one step. The pointers must not be null, since each is
// dereferenced.
std::vector<std::string> GathererNames(const std::vector<IIceCandidateGathererPtr>& gatherers)
{
    std::vector<std::string> names;
    for (const IIceCandidateGathererPtr& gatherer : gatherers)
    {
        // typeid needs the object rather than the pointer to yield the dynamic type. The match is
        // exact: a class derived from one of those below would fall through to the last branch.
        const IIceCandidateGatherer& g = *gatherer;
        if (typeid(g) == typeid(IceCandidateGathererUdpHost))
            names.push_back("UdpHost");
        else if (typeid(g) == typeid(IceCandidateGathererUdpTeredo))
            names.push_back("UdpTeredo");
        else if (typeid(g) == typeid(IceCandidateGathererUdpStunServer))
            names.push_back("UdpStunServer");
        else if (typeid(g) == typeid(IceCandidateGathererTcpHost))
            names.push_back("TcpHost");
        else if (typeid(g) == typeid(IceCandidateGathererTcpTeredo))
            names.push_back("TcpTeredo");
        else if (typeid(g) == typeid(IceCandidateGathererTcpStunServer))
            names.push_back("TcpStunServer");
        else if (typeid(g) == typeid(IceCandidateGathererUdpTurnServer))
            names.push_back("UdpTurnServer");
        else if (typeid(g) == typeid(IceCandidateGathererTcpTurnServer))
            names.push_back("TcpTurnServer");
        else
            names.push_back(typeid(g).name());
    }
    return names;
}

// Neither locator calls the callback it is given, so no server is ever reported. The tests need
// them only as locators that are set, in contrast to a default-constructed one.
const IceRemoteServersLocator StunLocator = [](const IceRemoteServersCallback&) {};
const IceRemoteServersLocator TurnLocator = [](const IceRemoteServersCallback&) {};

} // namespace

// Each transport gathered gets host, Teredo and, with a STUN locator, the STUN-server
// gatherer, UDP before TCP; the type preferences are those of the mode. A TURN
// locator puts the TURN-server gatherer of each transport in the STUN one's place,
// with or without a STUN locator.
TEST(IceAgentFactory, GatherersAndTypePreferencesOfEachModeAndLocator)
{
    const Row& defaults = DefaultTypeRow;
    const Row& preferred = PreferredTypeRow;
    const Row& other = OtherTypeRow;
    const struct
    {
        std::int32_t mode;
        bool stun;
        bool turn;
        // Compared as a whole vector, so a gatherer that is missing, extra or out of order fails
        // the case.
        std::vector<std::string> gatherers;
        // Both rows are checked in every case, even for a transport the mode does not gather: mode
        // 0 lists only UDP gatherers, yet its TCP row must be the default one. Modes 2 and 3
        // gather the same kinds and differ in which transport has the preferred row.
        Row udp;
        Row tcp;
    } cases[] = {
        {0, true, false, {"UdpHost", "UdpTeredo", "UdpStunServer"}, defaults, defaults},
        {0, false, false, {"UdpHost", "UdpTeredo"}, defaults, defaults},
        {1, true, false, {"TcpHost", "TcpTeredo", "TcpStunServer"}, defaults, defaults},
        {1, false, false, {"TcpHost", "TcpTeredo"}, defaults, defaults},
        {2, true, false, {"UdpHost", "UdpTeredo", "UdpStunServer", "TcpHost", "TcpTeredo", "TcpStunServer"}, preferred, other},
        {2, false, false, {"UdpHost", "UdpTeredo", "TcpHost", "TcpTeredo"}, preferred, other},
        {3, true, false, {"UdpHost", "UdpTeredo", "UdpStunServer", "TcpHost", "TcpTeredo", "TcpStunServer"}, other, preferred},
        {3, false, false, {"UdpHost", "UdpTeredo", "TcpHost", "TcpTeredo"}, other, preferred},
        {3, true, true, {"UdpHost", "UdpTeredo", "UdpTurnServer", "TcpHost", "TcpTeredo", "TcpTurnServer"}, other, preferred},
        {3, false, true, {"UdpHost", "UdpTeredo", "UdpTurnServer", "TcpHost", "TcpTeredo", "TcpTurnServer"}, other, preferred},
        {2, true, true, {"UdpHost", "UdpTeredo", "UdpTurnServer", "TcpHost", "TcpTeredo", "TcpTurnServer"}, preferred, other},
        {0, false, true, {"UdpHost", "UdpTeredo", "UdpTurnServer"}, defaults, defaults},
        {1, true, true, {"TcpHost", "TcpTeredo", "TcpTurnServer"}, defaults, defaults},
    };
    Tavrin::IO::io_service service;
    for (const auto& c : cases)
    {
        // Names the failing case, for instance "mode 3 STUN TURN" when both flags are set.
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.stun ? " STUN" : "") + (c.turn ? " TURN" : ""));
        // An unset flag passes an empty locator, which is how the factory is told that there is no
        // such server source.
        const IceAgentParts parts = MakeIceAgentParts(service, c.mode, c.stun ? StunLocator : IceRemoteServersLocator(),
                                                      c.turn ? TurnLocator : IceRemoteServersLocator());
        EXPECT_EQ(GathererNames(parts.gatherers), c.gatherers);
        // An assertion that ends the test, because the next lines dereference the pointer.
        ASSERT_TRUE(parts.typePreferences);
        EXPECT_EQ(RowOf(*parts.typePreferences, Stun::StunProtocolType::Udp), c.udp);
        EXPECT_EQ(RowOf(*parts.typePreferences, Stun::StunProtocolType::Tcp), c.tcp);
        EXPECT_TRUE(parts.basePreferences);
    }
}

// Refusal shows as empty parts and null agents, not as an exception. The values 4 and -1 lie just
// beyond either end of the range.
TEST(IceAgentFactory, AModeOutsideZeroToThreeIsRefused)
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    Tavrin::IO::io_service service;
    for (const std::int32_t mode : {4, -1})
    {
        SCOPED_TRACE(mode);
        const IceAgentParts parts = MakeIceAgentParts(service, mode, StunLocator, IceRemoteServersLocator());
        EXPECT_TRUE(parts.gatherers.empty());
        EXPECT_FALSE(parts.typePreferences);
        EXPECT_FALSE(CreateIceAgent(service, mode, IceAgentRole::Controlling, IIceAgentHandlerPtr(), StunLocator));
        EXPECT_FALSE(CreateIceAgentWithLocators(service, mode, IceAgentRole::Controlled, IIceAgentHandlerPtr(),
                                                StunLocator, TurnLocator));
        // The mode is part of the text, so the counts for 4 and -1 stay apart. Three calls were
        // refused but two lines are expected, so a line per call would fail here.
        EXPECT_EQ(log.Count("E [IceAgentFactory] Refused agent mode " + std::to_string(mode)), 2u);
    }
}

TEST(IceAgentFactory, EveryModeMakesAnAgentInEitherRole)
{
    Tavrin::IO::io_service service;
    for (std::int32_t mode = 0; mode <= 3; ++mode)
        for (const IceAgentRole role : {IceAgentRole::Controlling, IceAgentRole::Controlled})
        {
            SCOPED_TRACE(mode);
            // A null handler is enough here, as the agent is never started.
            const IIceAgentPtr agent = CreateIceAgent(service, mode, role, IIceAgentHandlerPtr(), StunLocator);
            ASSERT_TRUE(agent);
            // Creation alone must not move the agent on from its first state.
            EXPECT_EQ(agent->GetState(), IceAgentState::Created);
            agent->Stop();
        }
}
