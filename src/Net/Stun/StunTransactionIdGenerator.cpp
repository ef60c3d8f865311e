/*
 * Draws random bytes for 256 ids at once and hands them out singly; the destructor wipes whatever
 * is left.
 */
#include "Net/Stun/StunTransactionIdGenerator.h"

#include <openssl/crypto.h>

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransactionIdGenerator::~StunTransactionIdGenerator()
{
    OPENSSL_cleanse(m_batch, sizeof m_batch);
}

StunTransactionId StunTransactionIdGenerator::Generate()
{
    if (m_left == 0)
    {
        m_random.Generate(m_batch, sizeof m_batch);
        m_left = BatchIds;
    }
    --m_left;
    // Ids are taken from the end: after a refill m_left drops to 255, so the first starts at byte
    // 3060.
    std::uint8_t* bytes = m_batch + m_left * StunTransactionId::Size;
    const StunTransactionId id(bytes);
    OPENSSL_cleanse(bytes, StunTransactionId::Size);
    return id;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
