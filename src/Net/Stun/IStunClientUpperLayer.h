#pragma once

#include "Net/Stun/StunFailureCode.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunClientLowerLayer;
class StunTransaction;
typedef boost::shared_ptr<IStunClientLowerLayer> IStunClientLowerLayerPtr;
typedef boost::shared_ptr<StunTransaction> StunTransactionPtr;

// What a member of a client stack offers the member below it. Outcomes travel up on
// the thread that produced them; the neighbour is kept weakly and, once gone, every
// call does nothing.
class IStunClientUpperLayer : private boost::noncopyable
{
public:
    virtual ~IStunClientUpperLayer() = default;

    virtual bool HasLowerLayer() const = 0;
    virtual void SetLowerLayer(const IStunClientLowerLayerPtr& lowerLayer) = 0;
    virtual void OnIndicationReceived(const StunTransactionPtr& transaction) = 0;
    virtual void OnTransactionSucceeded(const StunTransactionPtr& transaction) = 0;
    virtual void OnTransactionErrorResponse(const StunTransactionPtr& transaction) = 0;
    virtual void OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code) = 0;
};

typedef boost::shared_ptr<IStunClientUpperLayer> IStunClientUpperLayerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
