#pragma once

#include "Net/Ice/IceCheckOpeningBase.h"
#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The check of an active TCP candidate without a port of its own: it opens the
// connection from the candidate's address, registers it for the pair's local
// candidate, and then runs a standard check over it. A connect that ends after the
// pair moved on to another check neither reports nor starts its standard check
// (its connection stays registered).
class IceCheckTcpActiveOpen : public IceCheckOpeningBase
{
public:
    IceCheckTcpActiveOpen(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair);

    void Start() override;

private:
    void OnConnected(const boost::system::error_code& error, const Stun::IStunTransportProtocolPtr& transport);
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
