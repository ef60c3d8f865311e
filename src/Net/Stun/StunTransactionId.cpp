/*
 * Copies an id into a fixed array and compares or prints it from there; the copying constructors
 * check neither pointer nor length.
 */
#include "Net/Stun/StunTransactionId.h"

#include "Utility/Text/HexEncoding.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransactionId::StunTransactionId() : m_bytes()
{
}

StunTransactionId::StunTransactionId(const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::size_t offset)
{
    std::memcpy(m_bytes, buffer->GetData() + offset, Size);
}

StunTransactionId::StunTransactionId(const std::uint8_t* bytes)
{
    std::memcpy(m_bytes, bytes, Size);
}

std::string StunTransactionId::ToString() const
{
    return Utility::ToHexString(GetData(), Size);
}

// The first differing byte decides, so an id starting 01 FF sorts before one starting 02 00. Ids
// that are equal by operator== are never less than each other.
bool StunTransactionId::operator<(const StunTransactionId& other) const
{
    return std::memcmp(GetData(), other.GetData(), Size) < 0;
}

bool StunTransactionId::operator==(const StunTransactionId& other) const
{
    return std::memcmp(GetData(), other.GetData(), Size) == 0;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
