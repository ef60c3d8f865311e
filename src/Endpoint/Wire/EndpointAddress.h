#pragma once

#include "Endpoint/Wire/EndpointAddressType.h"

#include <string>

namespace Tavrin {
namespace Endpoint {

// The address of an endpoint on the edge service: a copyable value compared field by
// field (texts byte by byte, case-sensitive).
class EndpointAddress
{
public:
    EndpointAddress(EndpointAddressType type, const std::string& id);
    EndpointAddress(EndpointAddressType type, const std::string& id, const std::string& instance);

    EndpointAddressType GetType() const { return m_type; }
    const std::string& GetId() const { return m_id; }
    const std::string& GetInstance() const { return m_instance; }

    // The form used in log lines: "system", "service:<id>", "<id>", "<id>:<instance>"
    // or "<id>:*" for a Multi address without instance.
    std::string ToString() const;

    bool operator==(const EndpointAddress& other) const;
    bool operator!=(const EndpointAddress& other) const { return !(*this == other); }
    // Type, then id, then instance; for ordered containers only.
    bool operator<(const EndpointAddress& other) const;

    // System, empty id and instance: what every received System address reads as.
    static const EndpointAddress& Empty();
    // Static "Internal": the endpoint itself as a destination inside the process. A
    // message to it never leaves the process, so no message from the edge may claim it.
    static const EndpointAddress& Internal();

private:
    EndpointAddressType m_type;
    std::string m_id;
    std::string m_instance;
};

} // namespace Endpoint
} // namespace Tavrin
