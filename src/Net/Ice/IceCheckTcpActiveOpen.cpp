/*
 * Opens a direct TCP connection for a candidate pair and then checks the pair over it. Start asks
 * the transport factory for the connection; OnConnected makes the new transport known to the
 * transport manager and the STUN client, and only then starts the inner standard check.
 */
#include "Net/Ice/IceCheckTcpActiveOpen.h"

#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceEventLog.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCheckTcpActiveOpen::IceCheckTcpActiveOpen(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair)
    : IceCheckOpeningBase(context, pair)
{
}

void IceCheckTcpActiveOpen::Start()
{
    const IceCheckContextPtr context = GetContext();
    const IIceCandidatePairPtr pair = GetPair();
    if (!context || !pair)
        return;
    // Only the address of the local end is passed on, without a port; the remote end goes in
    // whole.
    const Stun::StunTransportId transportId = pair->GetMappedTransportId(context->TransportManager);
    context->StunClient->GetTransportProtocolFactory()->AsyncCreateTcpTransport(
        transportId.local.GetAddress(), transportId.remote,
        boost::bind(&IceCheckTcpActiveOpen::OnConnected, Utility::WeakHandler<IceCheckTcpActiveOpen>(this),
                    boost::placeholders::_1, boost::placeholders::_2));
}

void IceCheckTcpActiveOpen::OnConnected(const boost::system::error_code& error,
                                        const Stun::IStunTransportProtocolPtr& transport)
{
    const IceCheckContextPtr context = GetContext();
    const IIceCandidatePairPtr pair = GetPair();
    if (!context || !pair)
        return;
    const IIceCheckPtr self = shared_from_this();
    if (error || !transport)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(
            error, context->LogPrefix + " Failed to create connected TCP socket");
        // The pair may have taken up another check while the connect was pending, and a late
        // failure must not count against that one. The error is logged in either case.
        if (pair->IsCurrentCheck(self))
            context->CheckHandler->OnCheckFailed(self);
        return;
    }
    // Registration has to come before the standard check starts, since that check asks the
    // transport manager for the pair's mapped transport id when it sends.
    context->TransportManager->RegisterTcpTransport(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint(),
                                                    pair->GetLocalCandidate());
    context->StunClient->AddTcpTransport(transport);
    if (pair->IsCurrentCheck(self))
        GetStandardCheck()->Start();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
