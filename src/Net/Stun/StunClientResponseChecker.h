#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunClientLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The top layer: no response with an unknown comprehension-required attribute, and no
// error response without a valid ERROR-CODE, reaches the engine as an answer.
class StunClientResponseChecker : public StunClientLayerBase
{
public:
    explicit StunClientResponseChecker(const IStunVocabularyPtr& vocabulary);

    void OnIndicationReceived(const StunTransactionPtr& transaction) override;
    void OnTransactionSucceeded(const StunTransactionPtr& transaction) override;
    void OnTransactionErrorResponse(const StunTransactionPtr& transaction) override;

private:
    bool HasUnknownRequiredAttributes(const IStunMessagePtr& message) const;

    IStunVocabularyPtr m_vocabulary;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
