#pragma once

#include "IO/IOService.h"
#include "Net/Ice/IIceAgent.h"
#include "Net/Ice/IIceAgentHandler.h"
#include "Net/Ice/IIceCandidateGatherer.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceBaseAddressPreferences.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"
#include "Net/Ice/IceRemoteServersLocator.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// What an agent of one mode is made of. Modes: 0 UDP, 1 TCP, 2 UDP and TCP with UDP
// preferred, 3 UDP and TCP with TCP preferred. For each transport gathered the
// gatherers are host, Teredo, then one server gatherer: relayed candidates when a
// TURN locator is given, else server-reflexive ones when a STUN locator is given,
// else none.
struct IceAgentParts
{
    IceCandidatePriorityTypePreferencesPtr typePreferences;
    IceBaseAddressPreferencesPtr basePreferences;
    std::vector<IIceCandidateGathererPtr> gatherers;
};

// True for the modes 0 to 3; the factory refuses every other one.
bool IsIceAgentMode(std::int32_t mode);

// The parts that CreateIceAgentWithLocators gives IceAgent::Create. For a mode
// outside 0 to 3: no type preferences and no gatherers.
IceAgentParts MakeIceAgentParts(IO::io_service& service, std::int32_t mode, const IceRemoteServersLocator& stunLocator,
                                const IceRemoteServersLocator& turnLocator);

// An agent that never gathers relayed candidates: CreateIceAgentWithLocators with an
// empty TURN locator. The peer-to-peer layer passes mode 3.
IIceAgentPtr CreateIceAgent(IO::io_service& service, std::int32_t mode, IceAgentRole role,
                            const IIceAgentHandlerPtr& handler, const IceRemoteServersLocator& stunLocator);

// The agent of the mode, its STUN stacks started, waiting for Start. A mode outside 0
// to 3 is refused: no agent (null) and an Error line.
IIceAgentPtr CreateIceAgentWithLocators(IO::io_service& service, std::int32_t mode, IceAgentRole role,
                                        const IIceAgentHandlerPtr& handler,
                                        const IceRemoteServersLocator& stunLocator,
                                        const IceRemoteServersLocator& turnLocator);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
