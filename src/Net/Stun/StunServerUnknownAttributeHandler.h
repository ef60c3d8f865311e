#pragma once

#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunServerLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Answers 420 with UNKNOWN-ATTRIBUTES to a request that carries comprehension-required
// attribute types (below 0x8000) the vocabulary does not know, and drops such an
// indication.
class StunServerUnknownAttributeHandler : public StunServerLayerBase
{
public:
    explicit StunServerUnknownAttributeHandler(const IStunVocabularyPtr& vocabulary);

    bool OnRequest(const StunTransactionPtr& transaction) override;
    void OnIndication(const StunTransactionPtr& transaction) override;

    // Whether the message carries a comprehension-required type the vocabulary does not know.
    bool HasUnknownRequiredAttributes(const IStunMessagePtr& message) const;

private:
    const IStunVocabularyPtr m_vocabulary;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
