/*
 * Declares the lookup tables behind a stack's method and attribute checks. Registration writes
 * them and lookups read them without synchronisation, so registration must not overlap with
 * lookups on another thread.
 */
#pragma once

#include "Net/Stun/IStunVocabulary.h"

#include <map>

namespace Tavrin {
namespace Net {
namespace Stun {

// The vocabulary of one stack; starts empty. No lock: see IStunVocabulary.
class StunVocabulary : public IStunVocabulary
{
public:
    StunVocabulary();

    bool IsKnownMethod(std::uint16_t method) const override;
    bool IsKnownMethod(StunMessageMethod method) const override;
    bool IsKnownAttribute(std::uint16_t type) const override;
    bool IsKnownAttribute(StunAttributeType type) const override;
    IStunAttributeSerializer* GetAttributeSerializer(std::uint16_t type) const override;
    IStunAttributeSerializer* GetAttributeSerializer(StunAttributeType type) const override;
    bool IsMethodAllowed(StunMessageMethod method, StunMessageClass messageClass) const override;
    std::uint32_t GetMethodValue(StunMessageMethod method, StunMessageClass messageClass) const override;
    void AddRequestMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) override;

private:
    // Picks the map by message class and returns a reference to the member itself, not a copy.
    const std::map<std::uint16_t, std::uint32_t>& MethodsFor(StunMessageClass messageClass) const;

    // Also answers for responses, which carry the method of their request.
    std::map<std::uint16_t, std::uint32_t> m_requestMethods;
    // Separate from the requests, so a method may be allowed in one class and refused in the
    // other.
    std::map<std::uint16_t, std::uint32_t> m_indicationMethods;
    // Shares ownership of the factories that lead to the serializers.
    std::map<std::uint16_t, IStunAttributeSerializerFactoryPtr> m_attributes;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
