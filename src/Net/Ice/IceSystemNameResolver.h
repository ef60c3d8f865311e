#pragma once

#include "IO/IOService.h"
#include "Net/Ice/IIceNameResolver.h"

namespace Tavrin {
namespace Net {

class ManagedTcpResolver;

namespace Ice {

// The system resolver behind IIceNameResolver. Made with boost::make_shared.
class IceSystemNameResolver : public IIceNameResolver
{
public:
    explicit IceSystemNameResolver(IO::io_service& service);

    void AsyncResolve(const TcpResolverQuery& query, const IceNameResolveCompletion& completion) override;
    void Cancel() override;

private:
    const boost::shared_ptr<ManagedTcpResolver> m_resolver;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
