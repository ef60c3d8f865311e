#pragma once

#include "Net/Ice/IIceStunActivityQueue.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <deque>

namespace Tavrin {
namespace Net {
namespace Ice {

class IceStunActivityQueue : public IIceStunActivityQueue
{
public:
    IceStunActivityQueue();

    std::uint32_t GetSize() const override;
    void Push(const StunActivity& activity) override;
    // Throws RuntimeException on an empty queue.
    StunActivity Pop() override;

private:
    // A leaf: producers push under their gatherer mutexes, the agent pops under its own.
    mutable Utility::HierarchicalMutex m_mutex;
    std::deque<StunActivity> m_activities;
};

typedef boost::shared_ptr<IceStunActivityQueue> IceStunActivityQueuePtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
