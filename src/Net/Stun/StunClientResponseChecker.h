#pragma once

#include "Net/Stun/IStunClientLayer.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunVocabulary.h"

#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The top layer: no response with an unknown comprehension-required attribute, and no
// error response without a valid ERROR-CODE, reaches the engine as an answer.
class StunClientResponseChecker : public IStunClientLayer
{
public:
    explicit StunClientResponseChecker(const IStunVocabularyPtr& vocabulary);

    bool HasLowerLayer() const override { return !m_lowerLayer.expired(); }
    void SetLowerLayer(const IStunClientLowerLayerPtr& lowerLayer) override { m_lowerLayer = lowerLayer; }
    void OnIndicationReceived(const StunTransactionPtr& transaction) override;
    void OnTransactionSucceeded(const StunTransactionPtr& transaction) override;
    void OnTransactionErrorResponse(const StunTransactionPtr& transaction) override;
    void OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code) override;
    bool HasUpperLayer() const override { return !m_upperLayer.expired(); }
    void SetUpperLayer(const IStunClientUpperLayerPtr& upperLayer) override { m_upperLayer = upperLayer; }
    void SendRequest(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;

private:
    bool HasUnknownRequiredAttributes(const IStunMessagePtr& message) const;

    IStunVocabularyPtr m_vocabulary;
    boost::weak_ptr<IStunClientUpperLayer> m_upperLayer;
    boost::weak_ptr<IStunClientLowerLayer> m_lowerLayer;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
