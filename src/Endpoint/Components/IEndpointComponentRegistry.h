#pragma once

#include "Endpoint/Components/IEndpointComponent.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <typeinfo>

namespace Tavrin {
namespace Endpoint {

class IEndpointFacilities;

// The endpoint's components, each under the interface by which others find it, with
// a caster back to that interface. Filled while the endpoint is built, read after.
// Find and Add key an interface by the type_info of a pointer to it (KeyOf), which a
// forward declaration of the interface is enough for: the endpoint finds the
// components of the subsystems above it without including their headers.
class IEndpointComponentRegistry : private boost::noncopyable
{
public:
    // Makes the registered interface's view of the component (sharing its ownership),
    // as a pointer to void to be cast back by the caller that knows the interface.
    typedef boost::shared_ptr<void> (*Caster)(const IEndpointComponentPtr& component);

    struct Entry
    {
        IEndpointComponentPtr component;
        Caster caster;
    };

    virtual ~IEndpointComponentRegistry() = default;

    virtual bool HasComponent(const std::type_info& type) const = 0;
    // The type must be registered (HasComponent); throws RuntimeException otherwise.
    virtual const Entry& GetComponent(const std::type_info& type) const = 0;
    // Keeps the first registration under a type.
    virtual void AddComponent(const std::type_info& type, const IEndpointComponentPtr& component, Caster caster) = 0;

    void StartAll() { StartAllImpl(); }
    void StopAll() { StopAllImpl(); }
    void InitializeAll(const IEndpointFacilities& facilities) { InitializeAllImpl(facilities); }

    // The key of Interface, which may be an incomplete type.
    template <typename Interface>
    static const std::type_info& KeyOf()
    {
        return typeid(Interface*);
    }

    // The component registered under Interface, or null. Interface may be incomplete.
    template <typename Interface>
    boost::shared_ptr<Interface> Find() const
    {
        if (!HasComponent(KeyOf<Interface>()))
            return boost::shared_ptr<Interface>();
        const Entry& entry = GetComponent(KeyOf<Interface>());
        return boost::static_pointer_cast<Interface>(entry.caster(entry.component));
    }

    // Registers component under Interface.
    template <typename Interface, typename Component>
    void Add(const boost::shared_ptr<Component>& component)
    {
        AddComponent(KeyOf<Interface>(), component, &CastTo<Interface, Component>);
    }

protected:
    virtual void StartAllImpl() = 0;
    virtual void StopAllImpl() = 0;
    virtual void InitializeAllImpl(const IEndpointFacilities& facilities) = 0;

private:
    template <typename Interface, typename Component>
    static boost::shared_ptr<void> CastTo(const IEndpointComponentPtr& component)
    {
        return boost::shared_ptr<Interface>(boost::static_pointer_cast<Component>(component));
    }
};

typedef boost::shared_ptr<IEndpointComponentRegistry> IEndpointComponentRegistryPtr;

} // namespace Endpoint
} // namespace Tavrin
