#pragma once

#include "Net/Stun/IStunShortTermCredentialsManager.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunServerLayerBase.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// Checks USERNAME and MESSAGE-INTEGRITY with short-term credentials on the methods
// registered with mode 1, answering 400 (missing or undecodable) and 401 (refused)
// itself, and signs what such methods send.
class StunServerShortTermAuthenticator : public StunServerLayerBase
{
public:
    StunServerShortTermAuthenticator(const IStunShortTermCredentialsManagerPtr& credentialsManager,
                                     const IStunVocabularyPtr& vocabulary);

    bool OnRequest(const StunTransactionPtr& transaction) override;
    void OnIndication(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;
    void SendResponse(const StunTransactionPtr& transaction) override;

private:
    // 0 with the credentials, or the error code to answer.
    std::uint32_t Authenticate(const StunTransactionPtr& transaction, IStunCredentialsPtr& credentials) const;
    bool IsAuthenticated(const StunTransactionPtr& transaction, StunMessageClass messageClass) const;

    const IStunShortTermCredentialsManagerPtr m_credentialsManager;
    const IStunVocabularyPtr m_vocabulary;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
