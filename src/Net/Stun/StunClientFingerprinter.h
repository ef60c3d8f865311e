#pragma once

#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunClientLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// FINGERPRINT last on everything sent; received fingerprints are checked where packets
// are recognised.
class StunClientFingerprinter : public StunClientLayerBase
{
public:
    explicit StunClientFingerprinter(const IStunVocabularyPtr& vocabulary);

    void SendRequest(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
