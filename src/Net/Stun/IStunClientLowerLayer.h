#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunClientUpperLayer;
class StunTransaction;
typedef boost::shared_ptr<IStunClientUpperLayer> IStunClientUpperLayerPtr;
typedef boost::shared_ptr<StunTransaction> StunTransactionPtr;

// What a member of a client stack offers the member above it. Sends travel down on
// the engine's work queue; the neighbour is kept weakly and, once gone, a send is
// neither changed nor passed on.
class IStunClientLowerLayer : private boost::noncopyable
{
public:
    virtual ~IStunClientLowerLayer() = default;

    virtual bool HasUpperLayer() const = 0;
    virtual void SetUpperLayer(const IStunClientUpperLayerPtr& upperLayer) = 0;
    virtual void SendRequest(const StunTransactionPtr& transaction) = 0;
    virtual void SendIndication(const StunTransactionPtr& transaction) = 0;
};

typedef boost::shared_ptr<IStunClientLowerLayer> IStunClientLowerLayerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
