#pragma once

#include "Net/Stun/IStunAttributeSerializerFactory.h"
#include "Net/Stun/IStunClientServerBase.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunMessageMethod.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

typedef boost::function<void(const StunRequestResult&)> StunRequestCompletion;
typedef boost::function<void(const StunTransportId&, const IStunMessagePtr&)> StunIndicationHandler;

// Sends requests and indications and hands received indications to per-method
// handlers. Registration happens before Start.
class IStunClient : public virtual IStunClientServerBase
{
public:
    virtual void AddRequestMethod(StunMessageMethod method, std::uint32_t value) = 0;
    virtual void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) = 0;
    virtual void AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                                      const StunIndicationHandler& handler) = 0;
    virtual void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Returns at once; the completion is called once with the outcome.
    virtual void SendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                             const StunRequestCompletion& completion) = 0;
    // One retransmission step now for the pending request of this very message.
    virtual void RetransmitRequest(const IStunMessagePtr& request) = 0;
    virtual void SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication) = 0;
};

typedef boost::shared_ptr<IStunClient> IStunClientPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
