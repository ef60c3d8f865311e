#pragma once

#include "Net/Http/IHttpClient.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {

// A maker of HTTP clients (the edge endpoint's HTTP client component is one).
class IHttpClientFactory : private boost::noncopyable
{
public:
    virtual ~IHttpClientFactory() = default;

    IHttpClientPtr CreateHttpClient() { return CreateHttpClientImpl(); }

private:
    virtual IHttpClientPtr CreateHttpClientImpl() = 0;
};

typedef boost::shared_ptr<IHttpClientFactory> IHttpClientFactoryPtr;

} // namespace Net
} // namespace Tavrin
