/*
 * Builds, prints and compares endpoint addresses made of a type, an id and an instance. Equality
 * and order use the same three fields, so an ordered container treats two addresses as one key
 * exactly when == does.
 */
#include "Endpoint/Wire/EndpointAddress.h"

#include <tuple>

namespace Tavrin {
namespace Endpoint {

EndpointAddress::EndpointAddress(EndpointAddressType type, const std::string& id)
    : m_type(type)
    , m_id(id)
{
}

EndpointAddress::EndpointAddress(EndpointAddressType type, const std::string& id, const std::string& instance)
    : m_type(type)
    , m_id(id)
    , m_instance(instance)
{
}

// For reading, not for use as a key: a Static address prints its id alone, so two that differ in
// instance give the same text.
std::string EndpointAddress::ToString() const
{
    switch (m_type)
    {
    case EndpointAddressType::System:
        return "system";
    case EndpointAddressType::Service:
        return "service:" + m_id;
    case EndpointAddressType::Static:
        return m_id;
    case EndpointAddressType::Multi:
        return m_id + ":" + (m_instance.empty() ? std::string("*") : m_instance);
    }
    // Reached only when m_type holds a number outside the enum, such as 4.
    return "(UnknownType):" + m_id + ":" + m_instance;
}

bool EndpointAddress::operator==(const EndpointAddress& other) const
{
    return m_type == other.m_type && m_id == other.m_id && m_instance == other.m_instance;
}

bool EndpointAddress::operator<(const EndpointAddress& other) const
{
    return std::tie(m_type, m_id, m_instance) < std::tie(other.m_type, other.m_id, other.m_instance);
}

const EndpointAddress& EndpointAddress::Empty()
{
    // Built at the first call and shared by later callers.
    static const EndpointAddress empty(EndpointAddressType::System, std::string());
    return empty;
}

const EndpointAddress& EndpointAddress::Internal()
{
    static const EndpointAddress internal(EndpointAddressType::Static, "Internal");
    return internal;
}

} // namespace Endpoint
} // namespace Tavrin
