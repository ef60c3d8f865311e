#pragma once

#include "Net/Ice/IIceBindingRequestFactory.h"
#include "Net/Ice/IIceCheckHandler.h"
#include "Net/Ice/IIceTransportManagerFwd.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Turn/Client/ITurnClient.h"
#include "Utility/Text/StringTypes.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// What the agent hands its media streams, check lists, pairs and checks. Built
// once and never changed, so its fields may be read from any thread.
struct IceCheckContext
{
    IIceCheckHandlerPtr CheckHandler;
    IIceTransportManagerPtr TransportManager;
    IIceBindingRequestFactoryPtr BindingRequestFactory;
    // The agent's STUN agent, through its client face.
    Stun::IStunClientPtr StunClient;
    Turn::Client::ITurnClientPtr TurnClient;
    Utility::Utf8String LogPrefix;
};

typedef boost::shared_ptr<IceCheckContext> IceCheckContextPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
