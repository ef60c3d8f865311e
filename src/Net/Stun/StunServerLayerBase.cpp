/*
 * Forwards calls between the two neighbours of a server layer: requests, indications and failures
 * go up, outgoing indications and responses go down. Each forwarded call first locks the weak link
 * it needs, so a neighbour that has gone turns the call into a no-op, or into false for a request.
 */
#include "Net/Stun/StunServerLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

bool StunServerLayerBase::HasLowerLayer() const
{
    return !m_lowerLayer.expired();
}

void StunServerLayerBase::SetLowerLayer(const IStunServerLowerLayerPtr& lowerLayer)
{
    m_lowerLayer = lowerLayer;
}

bool StunServerLayerBase::OnRequest(const StunTransactionPtr& transaction)
{
    // The local shared pointer keeps the upper layer alive until its call returns, even if its
    // last other owner lets go meanwhile.
    const IStunServerUpperLayerPtr upperLayer = GetUpperLayer();
    // False tells the caller that there is no response to send now; a missing upper layer gives
    // the same result.
    return upperLayer && upperLayer->OnRequest(transaction);
}

void StunServerLayerBase::OnIndication(const StunTransactionPtr& transaction)
{
    if (const IStunServerUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnIndication(transaction);
}

void StunServerLayerBase::OnFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                                    StunFailureCode code)
{
    if (const IStunServerUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnFailure(local, remote, code);
}

bool StunServerLayerBase::HasUpperLayer() const
{
    return !m_upperLayer.expired();
}

void StunServerLayerBase::SetUpperLayer(const IStunServerUpperLayerPtr& upperLayer)
{
    m_upperLayer = upperLayer;
}

void StunServerLayerBase::SendIndication(const StunTransactionPtr& transaction)
{
    if (const IStunServerLowerLayerPtr lowerLayer = GetLowerLayer())
        lowerLayer->SendIndication(transaction);
}

void StunServerLayerBase::SendResponse(const StunTransactionPtr& transaction)
{
    if (const IStunServerLowerLayerPtr lowerLayer = GetLowerLayer())
        lowerLayer->SendResponse(transaction);
}

IStunServerUpperLayerPtr StunServerLayerBase::GetUpperLayer() const
{
    return m_upperLayer.lock();
}

IStunServerLowerLayerPtr StunServerLayerBase::GetLowerLayer() const
{
    return m_lowerLayer.lock();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
