#pragma once

#include "Net/Stun/IStunClientLayer.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/IStunShortTermCredentialsManager.h"

#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// Signs the messages of methods marked 1 with USERNAME and MESSAGE-INTEGRITY; drops
// indications that do not verify and answers to signed requests that are not signed
// with the request's key, so that a forged answer is as if it never came.
class StunClientShortTermAuthenticator : public IStunClientLayer
{
public:
    StunClientShortTermAuthenticator(const IStunShortTermCredentialsManagerPtr& manager, const IStunVocabularyPtr& vocabulary);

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
    bool IsShortTerm(const StunTransactionPtr& transaction) const;
    void AddCredentials(const StunTransactionPtr& transaction);
    bool CheckIndication(const IStunMessagePtr& indication);
    bool CheckResponse(const StunTransactionPtr& transaction);

    IStunShortTermCredentialsManagerPtr m_manager;
    IStunVocabularyPtr m_vocabulary;
    boost::weak_ptr<IStunClientUpperLayer> m_upperLayer;
    boost::weak_ptr<IStunClientLowerLayer> m_lowerLayer;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
