#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "IO/IOService.h"
#include "Utility/Text/StringTypes.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Makes transports of one kind: the multiple-connection transport makes a new inner
// transport with it for every connection attempt.
class IPeerToPeerTransportFactory : private boost::noncopyable
{
public:
    virtual ~IPeerToPeerTransportFactory() = default;

    // The names of the transports it makes.
    Utility::Utf8String GetName() const { return GetNameImpl(); }
    Utility::Utf8String GetDisplayName() const { return GetDisplayNameImpl(); }
    // A new transport in the role, not yet started; each call makes an independent one.
    IPeerToPeerTransportPtr Create(IO::io_service& service, PeerToPeerSessionRole role)
    {
        return CreateImpl(service, role);
    }

protected:
    virtual Utility::Utf8String GetNameImpl() const = 0;
    virtual Utility::Utf8String GetDisplayNameImpl() const = 0;
    virtual IPeerToPeerTransportPtr CreateImpl(IO::io_service& service, PeerToPeerSessionRole role) = 0;
};

typedef boost::shared_ptr<IPeerToPeerTransportFactory> IPeerToPeerTransportFactoryPtr;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
