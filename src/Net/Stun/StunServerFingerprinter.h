#pragma once

#include "Net/Stun/IStunServerLayer.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunServerLayerNeighbours.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Puts FINGERPRINT last on everything the server sends. Received FINGERPRINTs are
// the transport router's to check, on the routes that ask for it.
class StunServerFingerprinter : public IStunServerLayer
{
public:
    explicit StunServerFingerprinter(const IStunVocabularyPtr& vocabulary);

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

private:

    StunServerLayerNeighbours m_neighbours;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
