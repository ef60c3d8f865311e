#pragma once

#include "Net/Stun/IStunServerUpperLayer.h"
#include "Net/Stun/StunTransaction.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// What a member of a server stack offers to the member above it.
class IStunServerLowerLayer : private boost::noncopyable
{
public:
    virtual ~IStunServerLowerLayer() = default;

    virtual bool HasUpperLayer() const = 0;
    // Kept weakly.
    virtual void SetUpperLayer(const IStunServerUpperLayerPtr& upperLayer) = 0;
    // Sends the transaction's request message, which is an indication.
    virtual void SendIndication(const StunTransactionPtr& transaction) = 0;
    // Sends the transaction's response on the transport its request came in on.
    virtual void SendResponse(const StunTransactionPtr& transaction) = 0;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
