#pragma once

#include "Net/Stun/IStunServerLayer.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunServerLayerNeighbours.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Answers 420 with UNKNOWN-ATTRIBUTES to a request that carries comprehension-required
// attribute types (below 0x8000) the vocabulary does not know, and drops such an
// indication.
class StunServerUnknownAttributeHandler : public IStunServerLayer
{
public:
    explicit StunServerUnknownAttributeHandler(const IStunVocabularyPtr& vocabulary);

    bool HasLowerLayer() const override { return m_neighbours.HasLower(); }
    void SetLowerLayer(const IStunServerLowerLayerPtr& lowerLayer) override { m_neighbours.SetLower(lowerLayer); }
    bool OnRequest(const StunTransactionPtr& transaction) override;
    void OnIndication(const StunTransactionPtr& transaction) override;
    void OnFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                   StunFailureCode code) override
    {
        m_neighbours.PassFailure(local, remote, code);
    }
    bool HasUpperLayer() const override { return m_neighbours.HasUpper(); }
    void SetUpperLayer(const IStunServerUpperLayerPtr& upperLayer) override { m_neighbours.SetUpper(upperLayer); }
    void SendIndication(const StunTransactionPtr& transaction) override;
    void SendResponse(const StunTransactionPtr& transaction) override;

    // Whether the message carries a comprehension-required type the vocabulary does not know.
    bool HasUnknownRequiredAttributes(const IStunMessagePtr& message) const;

private:
    const IStunVocabularyPtr m_vocabulary;
    StunServerLayerNeighbours m_neighbours;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
