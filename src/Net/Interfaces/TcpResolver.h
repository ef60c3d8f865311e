#pragma once

// The system resolver as boost.asio drives it, with no cache, ordering or time-out
// of its own. AsyncResolve(query, handler) hands the handler (error_code, results);
// cancel() ends every pending query with operation aborted.

#include "IO/IOService.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {

// One query: host text and service text.
struct TcpResolverQuery
{
    TcpResolverQuery(const std::string& host, const std::string& service) : host(host), service(service) {}

    std::string host;
    std::string service;
};

typedef boost::shared_ptr<TcpResolverQuery> TcpResolverQueryPtr;

// Made with boost::make_shared on an io_service.
class TcpResolver : public boost::asio::ip::tcp::resolver
{
public:
    typedef boost::asio::ip::tcp::resolver::results_type Results;

    explicit TcpResolver(IO::io_service& service) : boost::asio::ip::tcp::resolver(service) {}

    template <typename Handler>
    void AsyncResolve(const TcpResolverQuery& query, Handler&& handler)
    {
        async_resolve(query.host, query.service, static_cast<Handler&&>(handler));
    }

    void Cancel() { cancel(); }
};

typedef boost::shared_ptr<TcpResolver> TcpResolverPtr;

// Cancels its resolver's pending queries when it goes. Made with boost::make_shared.
class ManagedTcpResolver
{
public:
    explicit ManagedTcpResolver(const TcpResolverPtr& resolver) : m_resolver(resolver) {}
    ~ManagedTcpResolver() { m_resolver->Cancel(); }

    ManagedTcpResolver(const ManagedTcpResolver&) = delete;
    ManagedTcpResolver& operator=(const ManagedTcpResolver&) = delete;

    const TcpResolverPtr& GetResolver() const { return m_resolver; }

private:
    TcpResolverPtr m_resolver;
};

// A completion of a name query that calls method on its owner while the owner exists and
// does nothing once it is gone: a Utility::WeakMethod.
template <typename T>
using WeakTcpResolverHandler =
    Utility::WeakMethod<T, void (T::*)(const boost::system::error_code&, const TcpResolver::Results&)>;

} // namespace Net
} // namespace Tavrin
