#pragma once

#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunServerLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Puts FINGERPRINT last on everything the server sends. Received FINGERPRINTs are
// the transport router's to check, on the routes that ask for it.
class StunServerFingerprinter : public StunServerLayerBase
{
public:
    explicit StunServerFingerprinter(const IStunVocabularyPtr& vocabulary);

    bool OnRequest(const StunTransactionPtr& transaction) override;
    void SendIndication(const StunTransactionPtr& transaction) override;
    void SendResponse(const StunTransactionPtr& transaction) override;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
