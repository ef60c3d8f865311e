/*
 * Reaches the peer over TCP through a TURN allocation and then checks the pair over that
 * connection. Start finds the allocation's route and has the TURN client connect; OnConnected
 * wraps the data connection as a transport and starts the inner standard check. Both failure paths
 * log and report the check as failed, without asking whether the pair still runs it.
 */
#include "Net/Ice/IceCheckTcpTurnActiveOpen.h"

#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/MakeIceTcpTransportViaTurn.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCheckTcpTurnActiveOpen::IceCheckTcpTurnActiveOpen(const IceCheckContextPtr& context,
                                                     const IIceCandidatePairPtr& pair)
    : IceCheckOpeningBase(context, pair)
{
}

void IceCheckTcpTurnActiveOpen::Start()
{
    const IceCheckContextPtr context = GetContext();
    const IIceCandidatePairPtr pair = GetPair();
    if (!context || !pair)
        return;
    const Stun::StunTransportId id = pair->GetMappedTransportId(context->TransportManager);
    // The lookup uses the mapped local end, and an empty result is the only sign that no
    // allocation serves it.
    const boost::optional<Stun::StunTransportId> route = context->TurnClient->FindAllocationRoute(id.local);
    if (!route)
    {
        // Released after the completed checks of its stream, or never granted.
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(context->LogPrefix +
                                                                  " TURN allocation no longer exists");
        // This runs inside Start itself, so the handler is entered before Start returns. A caller
        // must have its own state in order before it starts the check.
        context->CheckHandler->OnCheckFailed(shared_from_this());
        return;
    }
    context->TurnClient->Connect(*route, id.remote,
                                 boost::bind(&IceCheckTcpTurnActiveOpen::OnConnected,
                                             Utility::WeakHandler<IceCheckTcpTurnActiveOpen>(this),
                                             boost::placeholders::_1, boost::placeholders::_2,
                                             boost::placeholders::_3));
}

void IceCheckTcpTurnActiveOpen::OnConnected(const boost::system::error_code& error, const Stun::StunTransportId& route,
                                            const Stun::StunEndPoint& peer)
{
    const IceCheckContextPtr context = GetContext();
    const IIceCandidatePairPtr pair = GetPair();
    if (!context || !pair)
        return;
    if (error)
    {
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Error}(error, context->LogPrefix +
                                                                             " Failed to create TURN connection");
        context->CheckHandler->OnCheckFailed(shared_from_this());
        return;
    }
    const IIceLocalCandidatePtr local = pair->GetLocalCandidate();
    // The route and peer are those the completion delivered, while the local end is rebuilt from
    // the candidate's own transport, address and port. The call must precede the standard check,
    // which resolves its transport through the same transport manager.
    MakeIceTcpTransportViaTurn(context->TransportManager, context->StunClient, context->TurnClient, route,
                               Stun::StunEndPoint(local->GetTransport(), local->GetEndPoint(), local->GetPort()), peer,
                               local);
    GetStandardCheck()->Start();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
