#pragma once

#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceTcpType.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunProtocolType.h"

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// One transport address that a component may use: a local candidate or one the
// peer signalled. A value with no lock: the getters may run on any thread once it
// is built; SetPriority, Update and the first ToString write, so whoever shares a
// candidate calls them under its own serialisation.
class IIceCandidate : private boost::noncopyable
{
public:
    virtual ~IIceCandidate() = default;

    virtual std::int32_t GetStreamId() const = 0;
    virtual std::int32_t GetComponentId() const = 0;
    virtual const std::string& GetFoundation() const = 0;
    // What is signalled to the peer.
    virtual IceCandidateType GetType() const = 0;
    // Present for TCP candidates; empty for UDP ones.
    virtual boost::optional<IceTcpType> GetTcpType() const = 0;
    virtual std::uint32_t GetPriority() const = 0;
    virtual Stun::StunAddressFamily GetAddressFamily() const = 0;
    virtual Stun::StunProtocolType GetTransport() const = 0;
    // The address without the port.
    virtual const Stun::StunAddress& GetEndPoint() const = 0;
    virtual std::uint16_t GetPort() const = 0;
    virtual const Stun::StunAddress& GetRelatedEndPoint() const = 0;
    virtual std::uint16_t GetRelatedPort() const = 0;
    // The address of the socket that sends for the candidate: the related address of
    // a reflexive candidate, the candidate's own address for every other type.
    virtual const Stun::StunAddress& GetBaseEndPoint() const = 0;
    // The one-line form of the log lines, built on first use and kept until a
    // change.
    virtual const std::string& ToString() const = 0;
    virtual void SetPriority(std::uint32_t priority) = 0;
    // Replaces these five fields (a peer-reflexive remote candidate becoming the one
    // the peer signals later for the same address); the rest stays.
    virtual void Update(const std::string& foundation, IceCandidateType type, std::uint32_t priority,
                        const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort) = 0;
};

typedef boost::shared_ptr<IIceCandidate> IIceCandidatePtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
