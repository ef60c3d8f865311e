#include "Net/Stun/StunClientFingerprinter.h"

#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunTransaction.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunClientFingerprinter::StunClientFingerprinter(const IStunVocabularyPtr& vocabulary)
{
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerFingerprint>>());
}

void StunClientFingerprinter::OnIndicationReceived(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = m_upperLayer.lock())
        upperLayer->OnIndicationReceived(transaction);
}

void StunClientFingerprinter::OnTransactionSucceeded(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = m_upperLayer.lock())
        upperLayer->OnTransactionSucceeded(transaction);
}

void StunClientFingerprinter::OnTransactionErrorResponse(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = m_upperLayer.lock())
        upperLayer->OnTransactionErrorResponse(transaction);
}

void StunClientFingerprinter::OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code)
{
    if (const IStunClientUpperLayerPtr upperLayer = m_upperLayer.lock())
        upperLayer->OnTransactionFailed(transaction, code);
}

void StunClientFingerprinter::SendRequest(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = m_lowerLayer.lock();
    if (!lowerLayer)
        return;
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetRequest());
    lowerLayer->SendRequest(transaction);
}

void StunClientFingerprinter::SendIndication(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = m_lowerLayer.lock();
    if (!lowerLayer)
        return;
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetRequest());
    lowerLayer->SendIndication(transaction);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
