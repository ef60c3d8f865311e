#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransaction;
typedef boost::shared_ptr<StunTransaction> StunTransactionPtr;

// What the client engine asks of the retransmitter.
class IStunClientRequestRetransmitter : private boost::noncopyable
{
public:
    virtual ~IStunClientRequestRetransmitter() = default;

    // Forgets every request in flight: none is resent or failed by the retransmitter.
    virtual void ClearAll() = 0;
    // A caller-paced resend, or the time-out when the request has been sent often enough.
    virtual void RetransmitNow(const StunTransactionPtr& transaction) = 0;
};

typedef boost::shared_ptr<IStunClientRequestRetransmitter> IStunClientRequestRetransmitterPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
