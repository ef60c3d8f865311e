#pragma once

#include "Net/Http/IHttpClientFactory.h"
#include "Net/Http/ITargetedHttpClientFactory.h"

namespace Tavrin {
namespace Net {

// Targets 0 and 1 each get a new, independent HttpClient; any other target none. The
// endpoint's HTTP client factory is held for this object's lifetime and not consulted.
class TargetedHttpClientFactory : public ITargetedHttpClientFactory
{
public:
    explicit TargetedHttpClientFactory(const boost::shared_ptr<IHttpClientFactory>& httpClientFactory);
    ~TargetedHttpClientFactory() override;

private:
    IHttpClientPtr CreateHttpClientImpl(std::uint32_t target) override;

    boost::shared_ptr<IHttpClientFactory> m_httpClientFactory;
};

} // namespace Net
} // namespace Tavrin
