#pragma once

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IceCheckContext.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// A check that cannot be sent (a passive end whose active peer has not connected
// yet) and reports failure on start. The handler posts, so the failure reaches
// the agent after the call that started the check.
class IceCheckFail : public IIceCheck, public boost::enable_shared_from_this<IceCheckFail>
{
public:
    IceCheckFail(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair);

    IIceCandidatePairPtr GetPair() const override { return m_pair.lock(); }
    Chrono::steady_clock::time_point GetStartTime() const override { return m_startTime; }
    void Start() override;
    void Retransmit() override;
    bool IsTransaction(const IIceCheckPtr& check) const override { return check.get() == this; }

private:
    void ReportFailure();

    const boost::weak_ptr<IceCheckContext> m_context;
    const boost::weak_ptr<IIceCandidatePair> m_pair;
    const Chrono::steady_clock::time_point m_startTime;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
