#pragma once

#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunTransaction.h"

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunServerLowerLayer;
typedef boost::shared_ptr<IStunServerLowerLayer> IStunServerLowerLayerPtr;

// What a member of a server stack offers to the member below it.
class IStunServerUpperLayer : private boost::noncopyable
{
public:
    virtual ~IStunServerUpperLayer() = default;

    virtual bool HasLowerLayer() const = 0;
    // Kept weakly.
    virtual void SetLowerLayer(const IStunServerLowerLayerPtr& lowerLayer) = 0;
    // True when the transaction now carries a response for the members below to
    // complete and send; false when there is nothing to send now (dropped, or
    // answered later).
    virtual bool OnRequest(const StunTransactionPtr& transaction) = 0;
    virtual void OnIndication(const StunTransactionPtr& transaction) = 0;
    // remote is empty when the whole transport failed.
    virtual void OnFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                           StunFailureCode code) = 0;
};

typedef boost::shared_ptr<IStunServerUpperLayer> IStunServerUpperLayerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
