#pragma once

#include "Net/Stun/IStunClientLayer.h"

#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// What every member between the engine and the transaction manager shares: its two
// neighbours, kept weakly, and each call passed on unchanged to the neighbour it is
// meant for while that one is alive. A layer overrides only the calls it acts on.
// The links are written while the stack is assembled and only read afterwards, so
// they have no lock.
class StunClientLayerBase : public IStunClientLayer
{
public:
    bool HasLowerLayer() const override;
    void SetLowerLayer(const IStunClientLowerLayerPtr& lowerLayer) override;
    void OnIndicationReceived(const StunTransactionPtr& transaction) override;
    void OnTransactionSucceeded(const StunTransactionPtr& transaction) override;
    void OnTransactionErrorResponse(const StunTransactionPtr& transaction) override;
    void OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code) override;
    bool HasUpperLayer() const override;
    void SetUpperLayer(const IStunClientUpperLayerPtr& upperLayer) override;
    void SendRequest(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;

protected:
    // Null once the neighbour is gone.
    IStunClientUpperLayerPtr GetUpperLayer() const;
    IStunClientLowerLayerPtr GetLowerLayer() const;

private:
    boost::weak_ptr<IStunClientUpperLayer> m_upperLayer;
    boost::weak_ptr<IStunClientLowerLayer> m_lowerLayer;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
