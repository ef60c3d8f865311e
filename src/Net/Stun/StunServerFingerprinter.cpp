/*
 * Appends FINGERPRINT to outgoing STUN messages just before they go to the layer below. Answers
 * given at once are stamped on the way back through OnRequest, later ones in SendResponse, and
 * indications in SendIndication. An attribute added after that would no longer match the checksum,
 * so layers that add any, such as MESSAGE-INTEGRITY, belong above this one.
 */
#include "Net/Stun/StunServerFingerprinter.h"

#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunFingerprintHelper.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

StunServerFingerprinter::StunServerFingerprinter(const IStunVocabularyPtr& vocabulary)
{
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerFingerprint>>());
}

bool StunServerFingerprinter::OnRequest(const StunTransactionPtr& transaction)
{
    if (!StunServerLayerBase::OnRequest(transaction))
        return false;
    // True from above means the transaction holds a response; on false there may be none to stamp,
    // as when the answer comes later.
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetResponse());
    return true;
}

void StunServerFingerprinter::SendIndication(const StunTransactionPtr& transaction)
{
    IStunServerLowerLayerPtr lower = GetLowerLayer();
    if (!lower)
        return;
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetRequest());
    lower->SendIndication(transaction);
}

void StunServerFingerprinter::SendResponse(const StunTransactionPtr& transaction)
{
    IStunServerLowerLayerPtr lower = GetLowerLayer();
    if (!lower)
        return;
    StunFingerprintHelper::Instance()->AddFingerprint(transaction->GetResponse());
    lower->SendResponse(transaction);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
