#pragma once

#include "Net/Stun/StunTransactionId.h"
#include "Utility/Lifetime/Singleton.h"
#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// Fresh transaction ids, one generator per thread. The bytes come from the
// cryptographic generator: an off-path attacker who could predict the next id could
// forge the response to a request it never saw. They are drawn a batch at a time
// (one draw costs about as much as building the rest of a request), and each id's
// bytes are wiped from the batch once handed out.
class StunTransactionIdGenerator
    : public Utility::ThreadLocalSingleton<StunTransactionIdGenerator,
                                           Utility::CreationPolicyNew<StunTransactionIdGenerator>>
{
public:
    // 12 fresh bytes.
    StunTransactionId Generate();

    ~StunTransactionIdGenerator() override;

private:
    // Each draw from the cryptographic source costs far more than its bytes: 3 KiB
    // at a time keeps that cost to a small part of a message.
    static constexpr std::size_t BatchIds = 256;

    Utility::CryptographicRandomByteGenerator m_random;
    std::uint8_t m_batch[BatchIds * StunTransactionId::Size] = {};
    // Ids of the batch not handed out yet.
    std::size_t m_left = 0;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
