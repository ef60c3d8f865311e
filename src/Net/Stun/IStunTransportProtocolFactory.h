#pragma once

#include "IO/IOService.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// Makes the UDP and TCP transports of a stack's routes on one I/O service.
class IStunTransportProtocolFactory : private boost::noncopyable
{
public:
    virtual ~IStunTransportProtocolFactory() = default;

    // The service the factory's transports run on.
    virtual IO::io_service& GetIoService() = 0;
    // Stops the UDP and TCP factories it holds.
    virtual void Stop() = 0;
};

typedef boost::shared_ptr<IStunTransportProtocolFactory> IStunTransportProtocolFactoryPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
