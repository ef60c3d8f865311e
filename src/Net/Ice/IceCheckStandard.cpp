/*
 * Runs one connectivity check as a single STUN Binding transaction. Start builds the request and
 * hands it to the STUN client, Retransmit steps that same request, and the completion turns the
 * result into calls on the check handler. Context and pair are locked afresh on the way out and
 * again on the way back.
 */
#include "Net/Ice/IceCheckStandard.h"

#include "IO/RuntimeClock.h"
#include "Utility/Lifetime/WeakHandler.h"

#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCheckStandard::IceCheckStandard(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair)
    : m_context(context), m_pair(pair), m_startTime(IO::RuntimeClock::now())
{
}

void IceCheckStandard::Start()
{
    const IceCheckContextPtr context = m_context.lock();
    const IIceCandidatePairPtr pair = GetPair();
    if (!context || !pair)
        return;
    // Kept in the member before sending, because Retransmit must name this very request and not a
    // new one.
    m_request = context->BindingRequestFactory->CreateBindingRequest(pair);
    const Stun::StunTransportId transportId = pair->GetMappedTransportId(context->TransportManager);
    context->StunClient->SendRequest(
        transportId, m_request,
        boost::bind(&IceCheckStandard::OnRequestCompleted, Utility::WeakHandler<IceCheckStandard>(this),
                    boost::placeholders::_1));
}

void IceCheckStandard::Retransmit()
{
    const IceCheckContextPtr context = m_context.lock();
    // The request is null until Start has found both context and pair, so a Retransmit before that
    // does nothing.
    if (context && m_request)
        context->StunClient->RetransmitRequest(m_request);
}

void IceCheckStandard::OnRequestCompleted(const Stun::StunRequestResult& result)
{
    const IceCheckContextPtr context = m_context.lock();
    const IIceCandidatePairPtr pair = GetPair();
    if (!context || !pair)
        return;
    const IIceCheckPtr self = shared_from_this();
    switch (result.kind)
    {
    case Stun::StunRequestResultKind::Success:
        context->CheckHandler->OnCheckSucceeded(self, result.requestTransportId, result.request,
                                                result.responseTransportId, result.response);
        break;
    case Stun::StunRequestResultKind::ErrorResponse:
        context->CheckHandler->OnCheckErrorResponse(self, result.requestTransportId, result.request,
                                                    result.responseTransportId, result.response);
        break;
    // A result kind not listed above counts as a failure too. The transport's failure is reported
    // before the check's own, so the handler learns the cause first.
    case Stun::StunRequestResultKind::Failure:
    default:
        context->CheckHandler->OnTransportFailure(result.requestTransportId, result.failureCode);
        context->CheckHandler->OnCheckFailed(self);
        break;
    }
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
