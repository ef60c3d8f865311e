/*
 * Adds FINGERPRINT to outgoing requests and indications just before the layer below gets them. The
 * value covers the message as it stands at that moment, so a layer that still changes the message
 * has to sit above this one.
 */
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

void StunClientFingerprinter::SendRequest(const StunTransactionPtr& transaction)
{
    // Looked up first, so that a message that cannot go down is left unchanged.
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetRequest());
    lowerLayer->SendRequest(transaction);
}

void StunClientFingerprinter::SendIndication(const StunTransactionPtr& transaction)
{
    // The indication travels in the transaction's request slot, hence GetRequest below.
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetRequest());
    lowerLayer->SendIndication(transaction);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
