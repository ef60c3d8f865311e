#pragma once

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IceCheckContext.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// A TCP check that must open its connection before its Binding request can go: like
// every check it holds its context and pair weakly, and it owns a standard check of
// the same pair, which the derived class starts once the connection is there. The
// results that standard check reports count as this check's; nothing is
// retransmitted.
class IceCheckOpeningBase : public IIceCheck, public boost::enable_shared_from_this<IceCheckOpeningBase>
{
public:
    IIceCandidatePairPtr GetPair() const override { return m_pair.lock(); }
    Chrono::steady_clock::time_point GetStartTime() const override { return m_startTime; }
    // TCP checks are not retransmitted.
    void Retransmit() override {}
    bool IsTransaction(const IIceCheckPtr& check) const override
    {
        return check.get() == this || check == m_standardCheck;
    }

protected:
    IceCheckOpeningBase(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair);

    // Empty once the agent is gone.
    IceCheckContextPtr GetContext() const { return m_context.lock(); }
    const IIceCheckPtr& GetStandardCheck() const { return m_standardCheck; }

private:
    const boost::weak_ptr<IceCheckContext> m_context;
    const boost::weak_ptr<IIceCandidatePair> m_pair;
    const Chrono::steady_clock::time_point m_startTime;
    const IIceCheckPtr m_standardCheck;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
