/*
 * Adapts the system's TCP resolver to the ICE resolver interface: AsyncResolve starts the query
 * and turns its results into plain end points for the completion, and Cancel acts on that same
 * resolver.
 */
#include "Net/Ice/IceSystemNameResolver.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceSystemNameResolver::IceSystemNameResolver(IO::io_service& service)
    : m_resolver(boost::make_shared<ManagedTcpResolver>(boost::make_shared<TcpResolver>(service)))
{
}

void IceSystemNameResolver::AsyncResolve(const TcpResolverQuery& query, const IceNameResolveCompletion& completion)
{
    // The lambda holds its own copy of the completion, since the caller's reference may be gone
    // when the answer arrives.
    m_resolver->GetResolver()->AsyncResolve(
        query, [completion](const boost::system::error_code& error, const TcpResolver::Results& results) {
            std::vector<boost::asio::ip::tcp::endpoint> endpoints;
            for (const auto& entry : results)
                endpoints.push_back(entry.endpoint());
            // The error is passed on unchanged, and the end points keep the resolver's order.
            completion(error, endpoints);
        });
}

void IceSystemNameResolver::Cancel()
{
    m_resolver->GetResolver()->Cancel();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
