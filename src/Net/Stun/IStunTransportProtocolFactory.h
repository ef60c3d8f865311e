#pragma once

#include "IO/IOService.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// Makes the UDP and TCP transports that routes need; the transports run on its I/O service.
class IStunTransportProtocolFactory : private boost::noncopyable
{
public:
    virtual ~IStunTransportProtocolFactory() = default;

    virtual IO::io_service& GetIoService() = 0;
    // Stops the UDP and the TCP transport factories it holds.
    virtual void Stop() = 0;
};

typedef boost::shared_ptr<IStunTransportProtocolFactory> IStunTransportProtocolFactoryPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
