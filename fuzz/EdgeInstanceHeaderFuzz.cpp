// Our address from the edge's upgrade reply, on arbitrary reply lines: the first
// byte, when there is one, chooses the endpoint's type (odd: Multi, even: Static);
// the rest is split at each line feed (kept). Nothing may crash; an address comes
// exactly when a Multi endpoint got an instance and a Static one none, with the
// given type and id, and an instance is letters and digits only.

#include "Endpoint/Connection/EndpointConnectionManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Tavrin::Endpoint::EndpointAddressType;
    const EndpointAddressType type =
        size > 0 && (data[0] & 1) ? EndpointAddressType::Multi : EndpointAddressType::Static;
    const std::string text = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();)
    {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    const std::string id = "agent-1";
    const boost::optional<Tavrin::Endpoint::EndpointAddress> ours =
        Tavrin::Endpoint::EndpointConnectionManager::ParseInstanceHeader(type, id, lines);
    if (!ours)
        return 0;
    const std::string& instance = ours->GetInstance();
    const bool wantsInstance = type == EndpointAddressType::Multi;
    if (ours->GetType() != type || ours->GetId() != id || instance.empty() == wantsInstance)
        std::abort();
    for (const char c : instance)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            std::abort();
    return 0;
}
