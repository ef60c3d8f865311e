#pragma once

#include "IO/IOService.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Stun/IStunAgent.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Turn/Client/ITurnClient.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The three STUN stacks of one ICE agent. They share one STUN transport manager, so
// every socket and connection that one of them opens or is given serves all three;
// each has its own vocabulary, protocol layer and transport factory.
struct IceStunStacks
{
    // Connectivity checks: a client whose UDP requests are resent only when their
    // owner asks, and a server that checks FINGERPRINT and short-term credentials and
    // leaves its transports open when it stops. Its TCP transports speak ICE-TCP.
    Stun::IStunAgentPtr stunAgent;
    // Allocations, with long-term credentials; its TCP transports speak TURN's framing.
    Turn::Client::ITurnClientPtr turnClient;
    // Binding requests to STUN servers; bare STUN over TCP.
    Stun::IStunClientPtr stunClient;
};

// Builds the stacks over one new STUN transport manager on io, with the agent's
// credentials manager for both short-term authenticators. Starts nothing and
// registers nothing: the agent fills the vocabularies and starts the stacks. The
// three pointers keep the whole graph alive.
IceStunStacks IceStunStackAssembly(IO::io_service& io, const IceCredentialsManagerPtr& credentials);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
