/*
 * Maps candidate types and TCP types to fixed English names, with one shared fallback text for
 * values that have no name.
 */
#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceTcpType.h"

namespace Tavrin {
namespace Net {
namespace Ice {

std::string CandidateTypeToString(IceCandidateType type)
{
    switch (type)
    {
    case IceCandidateType::Host:
        return "Host";
    case IceCandidateType::ServerReflexive:
        return "ServerReflexive";
    case IceCandidateType::PeerReflexive:
        return "PeerReflexive";
    case IceCandidateType::Relayed:
        return "Relayed";
    default:
        return "Unknown";
    }
}

std::string TcpTypeToString(IceTcpType type)
{
    switch (type)
    {
    case IceTcpType::Active:
        return "Active";
    case IceTcpType::Passive:
        return "Passive";
    case IceTcpType::Simultaneous:
        return "Simultaneous";
    // Catches numbers cast to the enum without matching a named case, so the caller gets a
    // printable string for them too.
    default:
        return "Unknown";
    }
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
