#pragma once

#include "Net/Stun/IStunServerLayer.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunServerLayerNeighbours.h"
#include "Net/Stun/IStunShortTermCredentialsManager.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// Checks USERNAME and MESSAGE-INTEGRITY with short-term credentials on the methods
// registered with mode 1, answering 400 (missing or undecodable) and 401 (refused)
// itself, and signs what such methods send.
class StunServerShortTermAuthenticator : public IStunServerLayer
{
public:
    StunServerShortTermAuthenticator(const IStunShortTermCredentialsManagerPtr& credentialsManager,
                                     const IStunVocabularyPtr& vocabulary);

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
    // 0 with the credentials, or the error code to answer.
    std::uint32_t Authenticate(const StunTransactionPtr& transaction, IStunCredentialsPtr& credentials) const;
    bool IsAuthenticated(const StunTransactionPtr& transaction, StunMessageClass messageClass) const;

    const IStunShortTermCredentialsManagerPtr m_credentialsManager;
    const IStunVocabularyPtr m_vocabulary;
    StunServerLayerNeighbours m_neighbours;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
