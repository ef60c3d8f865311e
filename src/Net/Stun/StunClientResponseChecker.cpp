/*
 * Filters the answers and indications that travel up the client stack, using a vocabulary fixed at
 * construction as its only state. Each handler fetches the upper layer, tests the message carried
 * by the transaction, and then passes the event on, turns it into a failure or, for an indication,
 * drops it.
 */
#include "Net/Stun/StunClientResponseChecker.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunTransaction.h"
#include "Net/Stun/StunUnknownAttributes.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunClientResponseChecker::StunClientResponseChecker(const IStunVocabularyPtr& vocabulary) : m_vocabulary(vocabulary) {}

bool StunClientResponseChecker::HasUnknownRequiredAttributes(const IStunMessagePtr& message) const
{
    return StunUnknownAttributes::Any(*message, *m_vocabulary);
}

void StunClientResponseChecker::OnIndicationReceived(const StunTransactionPtr& transaction)
{
    // A received indication is held in the transaction's request slot. Nobody waits for its
    // outcome, so a bad one is dropped without a failure report.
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
    // The unknown-attribute test comes first, so an error response with both defects is reported
    // as ResponseContainedUnknownAttributes, not as BadErrorResponse.
    if (transaction->GetResponse()->GetAttribute(*StunAttributeSerializerErrorCode::Instance()))
        upperLayer->OnTransactionErrorResponse(transaction);
    else
        upperLayer->OnTransactionFailed(transaction, StunFailureCode::BadErrorResponse);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
