#pragma once

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The check of an active TCP candidate without a port of its own: it opens the
// connection from the candidate's address, registers it for the pair's local
// candidate, and then runs a standard check over it. A connect that ends after the
// pair moved on to another check neither reports nor starts its standard check
// (its connection stays registered).
class IceCheckTcpActiveOpen : public IIceCheck, public boost::enable_shared_from_this<IceCheckTcpActiveOpen>
{
public:
    IceCheckTcpActiveOpen(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair);

    IIceCandidatePairPtr GetPair() const override { return m_pair.lock(); }
    Chrono::steady_clock::time_point GetStartTime() const override { return m_startTime; }
    void Start() override;
    // TCP checks are not retransmitted.
    void Retransmit() override {}
    bool IsTransaction(const IIceCheckPtr& check) const override
    {
        return check.get() == this || check == m_standardCheck;
    }

private:
    void OnConnected(const boost::system::error_code& error, const Stun::IStunTransportProtocolPtr& transport);

    const boost::weak_ptr<IceCheckContext> m_context;
    const boost::weak_ptr<IIceCandidatePair> m_pair;
    const Chrono::steady_clock::time_point m_startTime;
    const IIceCheckPtr m_standardCheck;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
