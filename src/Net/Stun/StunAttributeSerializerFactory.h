#pragma once

#include "Net/Stun/IStunAttributeSerializerFactory.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The factory of a per-thread serializer T; stateless.
template <typename T>
class StunAttributeSerializerFactory : public IStunAttributeSerializerFactory
{
public:
    StunAttributeType GetType() const override { return T::Instance()->GetType(); }
    IStunAttributeSerializer& GetSerializer() const override { return *T::Instance(); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
