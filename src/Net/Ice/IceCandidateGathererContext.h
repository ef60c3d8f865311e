#pragma once

#include "Net/Ice/IIceCandidatePriorityCalculator.h"
#include "Net/Ice/IIceFoundationManager.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IIceNetworkInterfaceManager.h"
#include "Net/Ice/IIceStunActivityQueue.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Stun/IStunAgent.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Turn/Client/ITurnClient.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// What an agent hands every gatherer call: its parts, and the way back for a batch of
// new local candidates. Built once by the agent and never changed. The completion
// holds the agent weakly and only posts, so it may be called from any thread, but
// never while the caller holds its own lock.
struct IceCandidateGathererContext
{
    typedef boost::function<void(const std::vector<IIceLocalCandidatePtr>&)> LocalCandidatesCompletion;

    IIceNetworkInterfaceManagerPtr NetworkInterfaceManager;
    IIceTransportManagerPtr TransportManager;
    IIceFoundationManagerPtr FoundationManager;
    IIceCandidatePriorityCalculatorPtr PriorityCalculator;
    Stun::IStunAgentPtr StunAgent;
    Turn::Client::ITurnClientPtr TurnClient;
    Stun::IStunClientPtr StunClient;
    IIceStunActivityQueuePtr StunActivityQueue;
    Utility::Utf8String LogName;
    LocalCandidatesCompletion Completion;
};

typedef boost::shared_ptr<IceCandidateGathererContext> IceCandidateGathererContextPtr;
typedef boost::weak_ptr<IceCandidateGathererContext> IceCandidateGathererContextWeakPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
