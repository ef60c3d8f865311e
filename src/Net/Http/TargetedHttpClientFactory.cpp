/*
 * Chooses a client by target number: 0 and 1 get the result of HttpClient::Create, and any other
 * number a null pointer, which the caller must test for.
 */
#include "Net/Http/TargetedHttpClientFactory.h"

#include "Net/Http/HttpClient.h"

namespace Tavrin {
namespace Net {

TargetedHttpClientFactory::TargetedHttpClientFactory(const boost::shared_ptr<IHttpClientFactory>& httpClientFactory)
    : m_httpClientFactory(httpClientFactory)
{
}

TargetedHttpClientFactory::~TargetedHttpClientFactory() = default;

IHttpClientPtr TargetedHttpClientFactory::CreateHttpClientImpl(std::uint32_t target)
{
    if (target == 0 || target == 1)
        return HttpClient::Create();
    return IHttpClientPtr();
}

} // namespace Net
} // namespace Tavrin
