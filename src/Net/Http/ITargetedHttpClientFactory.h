#pragma once

#include "Net/Http/IHttpClient.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {

// Hands endpoint components an HTTP client suited to a target; an empty pointer for
// a target it does not serve.
class ITargetedHttpClientFactory : private boost::noncopyable
{
public:
    virtual ~ITargetedHttpClientFactory() = default;

    IHttpClientPtr CreateHttpClient(std::uint32_t target) { return CreateHttpClientImpl(target); }

private:
    virtual IHttpClientPtr CreateHttpClientImpl(std::uint32_t target) = 0;
};

typedef boost::shared_ptr<ITargetedHttpClientFactory> ITargetedHttpClientFactoryPtr;

} // namespace Net
} // namespace Tavrin
