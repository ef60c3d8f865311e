#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/IStunShortTermCredentialsManager.h"
#include "Net/Stun/StunClientLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Signs the messages of methods marked 1 with USERNAME and MESSAGE-INTEGRITY; drops
// indications that do not verify and answers to signed requests that are not signed
// with the request's key, so that a forged answer is as if it never came.
class StunClientShortTermAuthenticator : public StunClientLayerBase
{
public:
    StunClientShortTermAuthenticator(const IStunShortTermCredentialsManagerPtr& manager, const IStunVocabularyPtr& vocabulary);

    void OnIndicationReceived(const StunTransactionPtr& transaction) override;
    void OnTransactionSucceeded(const StunTransactionPtr& transaction) override;
    void OnTransactionErrorResponse(const StunTransactionPtr& transaction) override;
    void SendRequest(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;

private:
    bool IsShortTerm(const StunTransactionPtr& transaction) const;
    void AddCredentials(const StunTransactionPtr& transaction);
    bool CheckIndication(const IStunMessagePtr& indication);
    bool CheckResponse(const StunTransactionPtr& transaction);

    IStunShortTermCredentialsManagerPtr m_manager;
    IStunVocabularyPtr m_vocabulary;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
