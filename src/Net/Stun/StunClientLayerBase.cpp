/*
 * Relays sends downwards and outcomes upwards between a layer's two neighbours. Each relay turns
 * its weak link into a shared pointer for the length of the call, so the neighbour cannot be
 * destroyed in the middle of it. With the neighbour gone the call is dropped silently: a request
 * lost on the way down is not reported as failed from here.
 */
#include "Net/Stun/StunClientLayerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// False both before a layer is set and after it has been destroyed.
bool StunClientLayerBase::HasLowerLayer() const
{
    return !m_lowerLayer.expired();
}

void StunClientLayerBase::SetLowerLayer(const IStunClientLowerLayerPtr& lowerLayer)
{
    m_lowerLayer = lowerLayer;
}

void StunClientLayerBase::OnIndicationReceived(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnIndicationReceived(transaction);
}

void StunClientLayerBase::OnTransactionSucceeded(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnTransactionSucceeded(transaction);
}

void StunClientLayerBase::OnTransactionErrorResponse(const StunTransactionPtr& transaction)
{
    if (const IStunClientUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnTransactionErrorResponse(transaction);
}

void StunClientLayerBase::OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code)
{
    if (const IStunClientUpperLayerPtr upperLayer = GetUpperLayer())
        upperLayer->OnTransactionFailed(transaction, code);
}

bool StunClientLayerBase::HasUpperLayer() const
{
    return !m_upperLayer.expired();
}

void StunClientLayerBase::SetUpperLayer(const IStunClientUpperLayerPtr& upperLayer)
{
    m_upperLayer = upperLayer;
}

void StunClientLayerBase::SendRequest(const StunTransactionPtr& transaction)
{
    if (const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer())
        lowerLayer->SendRequest(transaction);
}

void StunClientLayerBase::SendIndication(const StunTransactionPtr& transaction)
{
    if (const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer())
        lowerLayer->SendIndication(transaction);
}

// Locking gives a usable pointer or null in one step; asking HasUpperLayer first and using the
// link afterwards could lose the neighbour in between.
IStunClientUpperLayerPtr StunClientLayerBase::GetUpperLayer() const
{
    return m_upperLayer.lock();
}

IStunClientLowerLayerPtr StunClientLayerBase::GetLowerLayer() const
{
    return m_lowerLayer.lock();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
