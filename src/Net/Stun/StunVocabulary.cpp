/*
 * Keeps the methods and attribute types one STUN stack understands, in three maps keyed by their
 * 16-bit wire values. The Add methods fill the maps, and the lookups only read them. Enum
 * overloads cast and forward to the numeric ones, so both forms give the same answer.
 */
#include "Net/Stun/StunVocabulary.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunVocabulary::StunVocabulary() = default;

bool StunVocabulary::IsKnownMethod(std::uint16_t method) const
{
    // Presence counts, not the stored value: a method added with value 0 is known.
    return m_requestMethods.count(method) != 0 || m_indicationMethods.count(method) != 0;
}

bool StunVocabulary::IsKnownMethod(StunMessageMethod method) const
{
    return IsKnownMethod(static_cast<std::uint16_t>(method));
}

bool StunVocabulary::IsKnownAttribute(std::uint16_t type) const
{
    return m_attributes.count(type) != 0;
}

bool StunVocabulary::IsKnownAttribute(StunAttributeType type) const
{
    return IsKnownAttribute(static_cast<std::uint16_t>(type));
}

IStunAttributeSerializer* StunVocabulary::GetAttributeSerializer(std::uint16_t type) const
{
    const auto found = m_attributes.find(type);
    // An unknown type gives null, so callers must test the result.
    return found != m_attributes.end() ? &found->second->GetSerializer() : nullptr;
}

IStunAttributeSerializer* StunVocabulary::GetAttributeSerializer(StunAttributeType type) const
{
    return GetAttributeSerializer(static_cast<std::uint16_t>(type));
}

const std::map<std::uint16_t, std::uint32_t>& StunVocabulary::MethodsFor(StunMessageClass messageClass) const
{
    // Requests and both kinds of response share the request map; indications have their own.
    return messageClass == StunMessageClass::Indication ? m_indicationMethods : m_requestMethods;
}

bool StunVocabulary::IsMethodAllowed(StunMessageMethod method, StunMessageClass messageClass) const
{
    return MethodsFor(messageClass).count(static_cast<std::uint16_t>(method)) != 0;
}

std::uint32_t StunVocabulary::GetMethodValue(StunMessageMethod method, StunMessageClass messageClass) const
{
    const std::map<std::uint16_t, std::uint32_t>& methods = MethodsFor(messageClass);
    const auto found = methods.find(static_cast<std::uint16_t>(method));
    // 0 means either not registered or registered with 0; IsMethodAllowed tells the two apart.
    return found != methods.end() ? found->second : 0;
}

void StunVocabulary::AddRequestMethod(StunMessageMethod method, std::uint32_t value)
{
    // Adding a method again overwrites its value.
    m_requestMethods[static_cast<std::uint16_t>(method)] = value;
}

void StunVocabulary::AddIndicationMethod(StunMessageMethod method, std::uint32_t value)
{
    m_indicationMethods[static_cast<std::uint16_t>(method)] = value;
}

void StunVocabulary::AddAttribute(const IStunAttributeSerializerFactoryPtr& factory)
{
    // The factory names its own key, so it must not be null; a second factory for a type replaces
    // the first.
    m_attributes[static_cast<std::uint16_t>(factory->GetType())] = factory;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
