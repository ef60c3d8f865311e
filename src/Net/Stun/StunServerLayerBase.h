#pragma once

#include "Net/Stun/IStunServerLayer.h"

#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// What every layer between the server transaction manager and the server shares:
// its two neighbours, kept weakly, and each call passed on unchanged to the neighbour
// it is meant for while that one is alive (a request with no one above is not
// answered). A layer overrides only the calls it acts on. The links are written
// while the stack is assembled and only read afterwards, so they have no lock.
class StunServerLayerBase : public IStunServerLayer
{
public:
    bool HasLowerLayer() const override;
    void SetLowerLayer(const IStunServerLowerLayerPtr& lowerLayer) override;
    bool OnRequest(const StunTransactionPtr& transaction) override;
    void OnIndication(const StunTransactionPtr& transaction) override;
    void OnFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                   StunFailureCode code) override;
    bool HasUpperLayer() const override;
    void SetUpperLayer(const IStunServerUpperLayerPtr& upperLayer) override;
    void SendIndication(const StunTransactionPtr& transaction) override;
    void SendResponse(const StunTransactionPtr& transaction) override;

protected:
    // Null once the neighbour is gone.
    IStunServerUpperLayerPtr GetUpperLayer() const;
    IStunServerLowerLayerPtr GetLowerLayer() const;

private:
    boost::weak_ptr<IStunServerUpperLayer> m_upperLayer;
    boost::weak_ptr<IStunServerLowerLayer> m_lowerLayer;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
