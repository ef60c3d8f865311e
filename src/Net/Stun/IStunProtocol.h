#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunProtocolHandler.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The encode/decode layer between the STUN engines and the transports: received
// requests and indications go to the server handler, responses (and indications
// the server side does not take) to the client handler. No lock: both handlers are
// set while the stacks are assembled, before traffic.
class IStunProtocol : private boost::noncopyable
{
public:
    virtual ~IStunProtocol() = default;

    // Both handlers are kept weakly, each with the vocabulary that decides what it takes.
    virtual void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) = 0;
    virtual void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) = 0;
    // Sends the message's buffer on the transport; returns at once. Failures of the
    // transport or the remote come back through the handlers.
    virtual void Send(const StunTransportId& transportId, const IStunMessagePtr& message,
                      const IStunVocabularyPtr& vocabulary) = 0;
};

typedef boost::shared_ptr<IStunProtocol> IStunProtocolPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
