/*
 * Builds the header lines with which an endpoint presents itself to the edge service. The type
 * line and the hashed key take the type's name from the same switch, so changing a name there
 * changes both together.
 */
#include "Endpoint/Connection/EndpointIdentity.h"

#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmSha1OpenSsl.h"
#include "Utility/Text/HexEncoding.h"

namespace Tavrin {
namespace Endpoint {

std::string EndpointAddressTypeToString(EndpointAddressType type)
{
    switch (type)
    {
    case EndpointAddressType::System:
        return "System";
    case EndpointAddressType::Service:
        return "Service";
    case EndpointAddressType::Static:
        return "Static";
    case EndpointAddressType::Multi:
        return "Multi";
    }
    // Reached by a value outside the four enumerators; with no default label, a compiler can warn
    // when a new enumerator lacks its case.
    return std::string();
}

std::string MakeEndpointKey(EndpointAddressType type, const std::string& id)
{
    // No separator goes in between: Service with id "7" hashes "Service7".
    const std::string text = EndpointAddressTypeToString(type) + id;
    Utility::HashAlgorithmSha1OpenSsl sha1;
    return Utility::ToHexString(sha1.Compute(text.data(), text.size()));
}

std::vector<std::string> MakeEndpointIdentityHeaderLines(EndpointAddressType type, const std::string& id)
{
    return {"x-tavrin-endpoint-type: " + EndpointAddressTypeToString(type), "x-tavrin-endpoint-id: " + id,
            "x-tavrin-endpoint-key: " + MakeEndpointKey(type, id)};
}

} // namespace Endpoint
} // namespace Tavrin
