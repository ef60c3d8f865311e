/*
 * Maps each interface key to a component and its caster, and passes start, stop and initialise
 * calls on to the stored components one by one. An exception from a component ends the pass, and
 * those after it are not called.
 */
#include "Endpoint/Components/EndpointComponentRegistry.h"

#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Endpoint {

EndpointComponentRegistry::EndpointComponentRegistry() = default;

EndpointComponentRegistry::~EndpointComponentRegistry() = default;

bool EndpointComponentRegistry::HasComponent(const std::type_info& type) const
{
    return m_entries.count(std::type_index(type)) != 0;
}

const IEndpointComponentRegistry::Entry& EndpointComponentRegistry::GetComponent(const std::type_info& type) const
{
    const auto it = m_entries.find(std::type_index(type));
    if (it == m_entries.end())
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, std::string("No component registered as ") + type.name());
    // The reference stays valid when more components are added, since a rehash does not move the
    // map's elements.
    return it->second;
}

void EndpointComponentRegistry::AddComponent(const std::type_info& type, const IEndpointComponentPtr& component,
                                             Caster caster)
{
    // emplace leaves an existing entry alone, so a second component under the same key is dropped
    // without an error.
    m_entries.emplace(std::type_index(type), Entry{component, caster});
}

void EndpointComponentRegistry::StartAllImpl()
{
    for (auto& entry : m_entries)
        entry.second.component->Start();
}

void EndpointComponentRegistry::StopAllImpl()
{
    for (auto& entry : m_entries)
        entry.second.component->Stop();
}

void EndpointComponentRegistry::InitializeAllImpl(const IEndpointFacilities& facilities)
{
    // A component may look up others from here, but must not add one: an insertion can rehash the
    // map and invalidate this loop's iterator.
    for (auto& entry : m_entries)
        entry.second.component->Initialize(facilities);
}

} // namespace Endpoint
} // namespace Tavrin
