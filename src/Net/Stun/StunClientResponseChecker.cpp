#include "Net/Stun/StunClientResponseChecker.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunTransaction.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunClientResponseChecker::StunClientResponseChecker(const IStunVocabularyPtr& vocabulary) : m_vocabulary(vocabulary) {}

bool StunClientResponseChecker::HasUnknownRequiredAttributes(const IStunMessagePtr& message) const
{
    for (const auto& attribute : message->GetAttributeList())
    {
        const auto type = static_cast<std::uint16_t>(attribute.first);
        if (type < 0x8000 && !m_vocabulary->IsKnownAttribute(type))
            return true;
    }
    return false;
}

void StunClientResponseChecker::OnIndicationReceived(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (upperLayer && !HasUnknownRequiredAttributes(transaction->GetRequest()))
        upperLayer->OnIndicationReceived(transaction);
}

void StunClientResponseChecker::OnTransactionSucceeded(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (!upperLayer)
        return;
    if (HasUnknownRequiredAttributes(transaction->GetResponse()))
        upperLayer->OnTransactionFailed(transaction, StunFailureCode::ResponseContainedUnknownAttributes);
    else
        upperLayer->OnTransactionSucceeded(transaction);
}

void StunClientResponseChecker::OnTransactionErrorResponse(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (!upperLayer)
        return;
    if (HasUnknownRequiredAttributes(transaction->GetResponse()))
    {
        upperLayer->OnTransactionFailed(transaction, StunFailureCode::ResponseContainedUnknownAttributes);
        return;
    }
    if (transaction->GetResponse()->GetAttribute(*StunAttributeSerializerErrorCode::Instance()))
        upperLayer->OnTransactionErrorResponse(transaction);
    else
        upperLayer->OnTransactionFailed(transaction, StunFailureCode::BadErrorResponse);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
