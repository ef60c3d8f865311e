#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// The kind of an ICE candidate (RFC 5245). The numbers are signalled to the peer.
// NatAssisted is never created here; Tunneled is only the preference type of
// candidates on a Teredo address, which are signalled as Relayed.
enum class IceCandidateType : std::int32_t
{
    Host = 0,
    ServerReflexive = 1,
    PeerReflexive = 2,
    Relayed = 3,
    NatAssisted = 4,
    Tunneled = 5,
};

// "Host", "ServerReflexive", "PeerReflexive", "Relayed"; "Unknown" for every other
// value, NatAssisted and Tunneled included (the names that log lines show).
std::string CandidateTypeToString(IceCandidateType type);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
