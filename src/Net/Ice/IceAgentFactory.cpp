/*
 * Turns a mode number and two server locators into an agent: the mode is checked, the preferences
 * and gatherers are assembled for it, and the result is handed to IceAgent::Create. The mode is
 * read separately for the type preferences and for the choice of transports, so a change to what a
 * number means has to reach both. No state is kept between calls; the parts are built anew for
 * each agent.
 */
#include "Net/Ice/IceAgentFactory.h"

#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererTcpStunServer.h"
#include "Net/Ice/IceCandidateGathererTcpTeredo.h"
#include "Net/Ice/IceCandidateGathererTcpTurnServer.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpTeredo.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/IceEventLog.h"
#include "Utility/Logging/LogAt.h"

#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// Modes 2 and 3 pass both this test and GathersTcp, so they get the same gatherers; only the type
// preferences made from the mode tell them apart.
bool GathersUdp(std::int32_t mode)
{
    return mode == 0 || mode == 2 || mode == 3;
}

bool GathersTcp(std::int32_t mode)
{
    return mode == 1 || mode == 2 || mode == 3;
}

// The server gatherer of one transport: at most one. A TURN-server gatherer finds the
// server-reflexive candidates itself, so it takes the STUN one's place.
template <class TurnServerGatherer, class StunServerGatherer>
void AddServerGatherer(std::vector<IIceCandidateGathererPtr>& gatherers, IO::io_service& service,
                       const IceRemoteServersLocator& stunLocator, const IceRemoteServersLocator& turnLocator)
{
    // TURN is tested first, so with both locators filled the STUN one goes unused here. With both
    // empty nothing is added, and the transport keeps just its host and Teredo gatherers.
    if (!turnLocator.empty())
        gatherers.push_back(boost::make_shared<TurnServerGatherer>(service, turnLocator));
    else if (!stunLocator.empty())
        gatherers.push_back(boost::make_shared<StunServerGatherer>(service, stunLocator));
}

} // namespace

bool IsIceAgentMode(std::int32_t mode)
{
    // This range has to stay in step with GathersUdp and GathersTcp: a mode admitted here but
    // unknown to both would yield an agent without gatherers.
    return mode >= 0 && mode <= 3;
}

IceAgentParts MakeIceAgentParts(IO::io_service& service, std::int32_t mode, const IceRemoteServersLocator& stunLocator,
                                const IceRemoteServersLocator& turnLocator)
{
    IceAgentParts parts;
    parts.basePreferences = boost::make_shared<IceBaseAddressPreferences>();
    parts.typePreferences = IceCandidatePriorityTypePreferences::CreateForMode(mode);
    // The two transport tests are independent. Mode 3 with only a STUN locator passes both and
    // ends with six gatherers: host, Teredo and STUN server for UDP, then the same three for TCP.
    // UDP comes first in the list even in that mode.
    if (GathersUdp(mode))
    {
        parts.gatherers.push_back(boost::make_shared<IceCandidateGathererUdpHost>());
        parts.gatherers.push_back(boost::make_shared<IceCandidateGathererUdpTeredo>());
        AddServerGatherer<IceCandidateGathererUdpTurnServer, IceCandidateGathererUdpStunServer>(parts.gatherers, service, stunLocator, turnLocator);
    }
    if (GathersTcp(mode))
    {
        parts.gatherers.push_back(boost::make_shared<IceCandidateGathererTcpHost>());
        parts.gatherers.push_back(boost::make_shared<IceCandidateGathererTcpTeredo>());
        AddServerGatherer<IceCandidateGathererTcpTurnServer, IceCandidateGathererTcpStunServer>(parts.gatherers, service, stunLocator, turnLocator);
    }
    return parts;
}

IIceAgentPtr CreateIceAgent(IO::io_service& service, std::int32_t mode, IceAgentRole role,
                            const IIceAgentHandlerPtr& handler, const IceRemoteServersLocator& stunLocator)
{
    // The empty TURN locator makes AddServerGatherer fall through to its STUN test for each
    // transport.
    return CreateIceAgentWithLocators(service, mode, role, handler, stunLocator, IceRemoteServersLocator());
}

IIceAgentPtr CreateIceAgentWithLocators(IO::io_service& service, std::int32_t mode, IceAgentRole role,
                                        const IIceAgentHandlerPtr& handler,
                                        const IceRemoteServersLocator& stunLocator,
                                        const IceRemoteServersLocator& turnLocator)
{
    // The check comes before any part is built, because MakeIceAgentParts does not reject a bad
    // mode itself. Callers must be ready for a null agent.
    if (!IsIceAgentMode(mode))
    {
        // An agent without type preferences or gatherers could never connect.
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}("[IceAgentFactory] Refused agent mode " +
                                                                  std::to_string(mode));
        return IIceAgentPtr();
    }
    const IceAgentParts parts = MakeIceAgentParts(service, mode, stunLocator, turnLocator);
    return IceAgent::Create(service, role, parts.typePreferences, parts.basePreferences, parts.gatherers, handler);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
