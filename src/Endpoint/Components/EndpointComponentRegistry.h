#pragma once

#include "Endpoint/Components/IEndpointComponentRegistry.h"

#include <typeindex>
#include <unordered_map>

namespace Tavrin {
namespace Endpoint {

// Without a lock: filled on the building thread, only read afterwards. StartAll,
// StopAll and InitializeAll visit the components in no particular order.
class EndpointComponentRegistry : public IEndpointComponentRegistry
{
public:
    EndpointComponentRegistry();
    ~EndpointComponentRegistry() override;

    bool HasComponent(const std::type_info& type) const override;
    const Entry& GetComponent(const std::type_info& type) const override;
    void AddComponent(const std::type_info& type, const IEndpointComponentPtr& component, Caster caster) override;

private:
    void StartAllImpl() override;
    void StopAllImpl() override;
    void InitializeAllImpl(const IEndpointFacilities& facilities) override;

    std::unordered_map<std::type_index, Entry> m_entries;
};

} // namespace Endpoint
} // namespace Tavrin
