#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunProtocolHandler.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The encode/decode layer between the engines and the transports. Both handlers are
// set while the stacks are assembled, before any traffic, and kept weakly.
class IStunProtocol : private boost::noncopyable
{
public:
    virtual ~IStunProtocol() = default;

    virtual void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) = 0;
    virtual void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) = 0;
    // Returns at once; a transport failure comes back through the handlers.
    virtual void Send(const StunTransportId& transportId, const IStunMessagePtr& message,
                      const IStunVocabularyPtr& vocabulary) = 0;
    // A STUN packet received on a transport, handed to the side that takes it.
    virtual void Receive(const StunTransportId& transportId, const IStunMessagePtr& message) = 0;
};

typedef boost::shared_ptr<IStunProtocol> IStunProtocolPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
