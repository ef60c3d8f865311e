/*
 * Reports failure to the context's check handler whenever it is started or retransmitted, and
 * sends nothing.
 */
#include "Net/Ice/IceCheckFail.h"

#include "IO/RuntimeClock.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCheckFail::IceCheckFail(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair)
    : m_context(context), m_pair(pair), m_startTime(IO::RuntimeClock::now())
{
}

void IceCheckFail::Start()
{
    ReportFailure();
}

void IceCheckFail::Retransmit()
{
    ReportFailure();
}

void IceCheckFail::ReportFailure()
{
    // Once the context is gone the failure is dropped silently. A shared pointer must already own
    // this check for shared_from_this to work.
    if (const IceCheckContextPtr context = m_context.lock())
        context->CheckHandler->OnCheckFailed(shared_from_this());
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
