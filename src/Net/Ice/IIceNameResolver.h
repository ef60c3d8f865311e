#pragma once

#include "Net/Interfaces/TcpResolver.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The results of one name query, in the resolver's order, or its error.
typedef boost::function<void(const boost::system::error_code&, const std::vector<boost::asio::ip::tcp::endpoint>&)>
    IceNameResolveCompletion;

// Resolves the names of remote servers: the system's resolver, or a test's.
class IIceNameResolver : private boost::noncopyable
{
public:
    virtual ~IIceNameResolver() = default;

    // The completion runs once, later and never inside this call.
    virtual void AsyncResolve(const TcpResolverQuery& query, const IceNameResolveCompletion& completion) = 0;
    // Pending queries end with operation aborted.
    virtual void Cancel() = 0;
};

typedef boost::shared_ptr<IIceNameResolver> IIceNameResolverPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
