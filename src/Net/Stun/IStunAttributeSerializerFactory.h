#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// Hands out the calling thread's serializer of one attribute type; any thread may
// call it.
class IStunAttributeSerializerFactory : private boost::noncopyable
{
public:
    virtual ~IStunAttributeSerializerFactory() = default;

    virtual StunAttributeType GetType() const = 0;
    virtual IStunAttributeSerializer& GetSerializer() const = 0;
};

typedef boost::shared_ptr<IStunAttributeSerializerFactory> IStunAttributeSerializerFactoryPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
