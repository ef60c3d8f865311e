/*
 * Holds the links from one server layer to those above and below and forwards calls across them.
 * The Pass methods lock a link, call the neighbour if it still exists and otherwise do nothing, or
 * return false for a request. The links are weak, so two layers can point at each other without an
 * ownership cycle.
 */
#pragma once

#include "Net/Stun/IStunServerLowerLayer.h"
#include "Net/Stun/IStunServerUpperLayer.h"

#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// The two weak links of a server layer. Written while the stack is assembled and
// only read afterwards, so it has no lock.
class StunServerLayerNeighbours
{
public:
    // A true answer can be out of date at once if the last owner lets go on another thread, so
    // code about to call the neighbour takes Upper and tests the result instead.
    bool HasUpper() const { return !m_upper.expired(); }
    bool HasLower() const { return !m_lower.expired(); }
    void SetUpper(const IStunServerUpperLayerPtr& upper) { m_upper = upper; }
    void SetLower(const IStunServerLowerLayerPtr& lower) { m_lower = lower; }
    IStunServerUpperLayerPtr Upper() const { return m_upper.lock(); }
    IStunServerLowerLayerPtr Lower() const { return m_lower.lock(); }

    bool PassRequest(const StunTransactionPtr& transaction) const
    {
        IStunServerUpperLayerPtr upper = Upper();
        return upper && upper->OnRequest(transaction);
    }
    void PassIndication(const StunTransactionPtr& transaction) const
    {
        if (IStunServerUpperLayerPtr upper = Upper())
            upper->OnIndication(transaction);
    }
    // An empty remote travels up as it is and means that the local transport failed as a whole.
    void PassFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                     StunFailureCode code) const
    {
        if (IStunServerUpperLayerPtr upper = Upper())
            upper->OnFailure(local, remote, code);
    }
    void PassIndicationDown(const StunTransactionPtr& transaction) const
    {
        if (IStunServerLowerLayerPtr lower = Lower())
            lower->SendIndication(transaction);
    }
    void PassResponseDown(const StunTransactionPtr& transaction) const
    {
        if (IStunServerLowerLayerPtr lower = Lower())
            lower->SendResponse(transaction);
    }

private:
    boost::weak_ptr<IStunServerUpperLayer> m_upper;
    boost::weak_ptr<IStunServerLowerLayer> m_lower;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
