#pragma once

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Stun/StunRequestResult.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// A Binding request from the pair's local candidate to its remote one over an
// existing transport (or one the STUN transport layer opens on its route). It
// holds its context and pair weakly: it never keeps the agent or the pair alive,
// and once either is gone it neither sends nor reports.
class IceCheckStandard : public IIceCheck, public boost::enable_shared_from_this<IceCheckStandard>
{
public:
    IceCheckStandard(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair);

    IIceCandidatePairPtr GetPair() const override { return m_pair.lock(); }
    Chrono::steady_clock::time_point GetStartTime() const override { return m_startTime; }
    void Start() override;
    // One step of the STUN client's retransmission strategy: a resend, or the
    // time-out that ends the transaction once its transmissions are used up.
    void Retransmit() override;
    bool IsTransaction(const IIceCheckPtr& check) const override { return check.get() == this; }

private:
    void OnRequestCompleted(const Stun::StunRequestResult& result);

    const boost::weak_ptr<IceCheckContext> m_context;
    const boost::weak_ptr<IIceCandidatePair> m_pair;
    const Chrono::steady_clock::time_point m_startTime;
    Stun::IStunMessagePtr m_request;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
