#pragma once

#include "Net/Stun/IStunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeType.h"
#include "Net/Stun/StunMessageClass.h"
#include "Net/Stun/StunMessageMethod.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunAttributeSerializer;

// What one STUN stack understands: the methods it takes as requests (and so as
// responses) and as indications, each with its authentication mode (0 none,
// 1 short-term, 2 long-term credentials), and the attribute types it decodes.
// Filled on one thread while the stack is assembled; read from any thread after.
class IStunVocabulary : private boost::noncopyable
{
public:
    virtual ~IStunVocabulary() = default;

    virtual bool IsKnownMethod(std::uint16_t method) const = 0;
    virtual bool IsKnownMethod(StunMessageMethod method) const = 0;
    virtual bool IsKnownAttribute(std::uint16_t type) const = 0;
    virtual bool IsKnownAttribute(StunAttributeType type) const = 0;
    // The calling thread's serializer of the type, or null when it is not known.
    virtual IStunAttributeSerializer* GetAttributeSerializer(std::uint16_t type) const = 0;
    virtual IStunAttributeSerializer* GetAttributeSerializer(StunAttributeType type) const = 0;
    // Indications are looked up among the indication methods, every other class among
    // the request methods.
    virtual bool IsMethodAllowed(StunMessageMethod method, StunMessageClass messageClass) const = 0;
    // The authentication mode registered with the method for that class; 0 for a
    // method that is not registered there.
    virtual std::uint32_t GetMethodValue(StunMessageMethod method, StunMessageClass messageClass) const = 0;
    // Registering again replaces the mode or the factory.
    virtual void AddRequestMethod(StunMessageMethod method, std::uint32_t value) = 0;
    virtual void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) = 0;
    virtual void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) = 0;
};

typedef boost::shared_ptr<IStunVocabulary> IStunVocabularyPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
