#pragma once

#include "Net/Stun/StunEndPoint.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// One channel of a UDP allocation: a peer and the number its ChannelData carries.
class ITurnClientChannelBinding : private boost::noncopyable
{
public:
    virtual ~ITurnClientChannelBinding() = default;

    virtual const Stun::StunEndPoint& GetPeer() const = 0;
    virtual std::uint16_t GetChannelNumber() const = 0;
};

typedef boost::shared_ptr<ITurnClientChannelBinding> ITurnClientChannelBindingPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
