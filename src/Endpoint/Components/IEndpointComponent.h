#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

class IEndpointFacilities;

// A service that lives inside the endpoint: initialised once with the endpoint's
// facilities (lent for the length of the call only), started and stopped with the
// endpoint, and told of connection events through its hooks.
class IEndpointComponent : private boost::noncopyable
{
public:
    virtual ~IEndpointComponent() = default;

    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Initialize(const IEndpointFacilities& facilities) = 0;

protected:
    virtual void OnInitialize(const IEndpointFacilities& facilities) = 0;
    virtual void OnStart() {}
    virtual void OnStop() {}
    virtual void OnConnected() {}
    virtual void OnDisconnected() {}
    virtual void OnConnectFailed() {}
};

typedef boost::shared_ptr<IEndpointComponent> IEndpointComponentPtr;

} // namespace Endpoint
} // namespace Tavrin
