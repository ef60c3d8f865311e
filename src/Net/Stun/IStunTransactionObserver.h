#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransaction;
typedef boost::shared_ptr<StunTransaction> StunTransactionPtr;

// Hears when an exchange ended with a response and when it is dropped.
class IStunTransactionObserver : private boost::noncopyable
{
public:
    virtual ~IStunTransactionObserver() = default;

    virtual void OnTransactionCompleted(const StunTransactionPtr& transaction) = 0;
    virtual void OnTransactionRemoved(const StunTransactionPtr& transaction) = 0;
};

typedef boost::shared_ptr<IStunTransactionObserver> IStunTransactionObserverPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
