#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// ERROR-CODE: two reserved bytes, the class (3 to 6) in the low three bits of the
// third byte, the number (0 to 99), then the reason phrase. Writing one counts it on
// the code's per-second counter.
class StunAttributeSerializerErrorCode
    : public IStunAttributeSerializer,
      public Utility::ThreadLocalSingleton<StunAttributeSerializerErrorCode,
                                           Utility::CreationPolicyNew<StunAttributeSerializerErrorCode>>
{
public:
    StunAttributeSerializerErrorCode();

    // class × 100 + number.
    std::uint32_t GetErrorCode() const { return m_code; }
    const std::string& GetReasonPhrase() const { return m_reasonPhrase; }
    // Takes the table's reason phrase for the code (empty for a code outside it).
    void SetErrorCode(std::uint32_t code);

    StunAttributeType GetType() const override { return StunAttributeType::ErrorCode; }
    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override { return 4 + m_reasonPhrase.size(); }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;
    // ErrorCode:401[Unauthorized]
    std::string ToString() const override;

private:
    bool m_valid;
    std::uint32_t m_code;
    std::string m_reasonPhrase;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
