#include "Net/Stun/StunTransactionId.h"

#include "Utility/Text/HexEncoding.h"

#include <boost/make_shared.hpp>

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransactionId::StunTransactionId() : m_buffer(boost::make_shared<Utility::SimpleBuffer>(Size)), m_offset(0)
{
    std::memset(m_buffer->GetData(), 0, Size);
}

StunTransactionId::StunTransactionId(const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::size_t offset)
    : m_buffer(buffer), m_offset(offset)
{
}

StunTransactionId::StunTransactionId(const std::uint8_t* bytes)
    : m_buffer(boost::make_shared<Utility::SimpleBuffer>(bytes, Size)), m_offset(0)
{
}

std::string StunTransactionId::ToString() const
{
    return Utility::ToHexString(GetData(), Size);
}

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
