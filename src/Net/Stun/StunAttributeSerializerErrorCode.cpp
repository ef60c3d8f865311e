/*
 * Converts between an error code such as 401 and its wire form of a class byte, a number byte and
 * a phrase. The value comes either from SetErrorCode, which looks the phrase up in the helper's
 * table, or from Deserialize, which keeps the phrase the peer sent. Serialize writes whichever was
 * stored last.
 */
#include "Net/Stun/StunAttributeSerializerErrorCode.h"

#include "Net/Stun/StunErrorCodeHelper.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

StunAttributeSerializerErrorCode::StunAttributeSerializerErrorCode() : m_valid(false), m_code(0) {}

void StunAttributeSerializerErrorCode::SetErrorCode(std::uint32_t code)
{
    m_code = code;
    m_reasonPhrase = StunErrorCodeHelper::Instance()->GetReasonPhrase(static_cast<StunErrorCode>(code));
    m_valid = true;
}

bool StunAttributeSerializerErrorCode::Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                                                   std::size_t length)
{
    // Cleared first, so each early return leaves the object invalid, though the earlier code and
    // phrase remain.
    m_valid = false;
    if (length < 4)
        return false;
    const std::uint8_t* value = buffer.data + offset;
    // The reserved bits above the class are ignored on reading.
    const unsigned errorClass = value[2] & 0x07;
    const unsigned number = value[3];
    // Accepts codes 300 to 699 only; class 4 with number 38 becomes 438 below.
    if (errorClass < 3 || errorClass > 6 || number > 99)
        return false;
    m_code = errorClass * 100 + number;
    // A length of exactly 4 gives an empty phrase.
    m_reasonPhrase.assign(reinterpret_cast<const char*>(value + 4), length - 4);
    m_valid = true;
    return true;
}

void StunAttributeSerializerErrorCode::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                 std::size_t offset) const
{
    std::uint8_t* value = buffer.data + offset;
    value[0] = 0;
    value[1] = 0;
    // Splits the code again: 438 is written as 4 and 38.
    value[2] = static_cast<std::uint8_t>(m_code / 100);
    value[3] = static_cast<std::uint8_t>(m_code % 100);
    if (!m_reasonPhrase.empty())
        std::memcpy(value + 4, m_reasonPhrase.data(), m_reasonPhrase.size());
    StunErrorCodeHelper::Instance()->CountErrorCode(static_cast<StunErrorCode>(m_code));
}

std::string StunAttributeSerializerErrorCode::ToString() const
{
    return "ErrorCode:" + std::to_string(m_code) + "[" + m_reasonPhrase + "]";
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
