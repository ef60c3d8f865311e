#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// One request a remote-server gatherer wants to send, run in place of a
// connectivity check on one pacing tick. Producers bind themselves weakly, so an
// activity whose producer is gone does nothing.
typedef boost::function<void()> StunActivity;

// First in, first out; nothing expires or is dropped. Safe from any thread, also
// while the caller holds its own (higher) mutex.
class IIceStunActivityQueue : private boost::noncopyable
{
public:
    virtual ~IIceStunActivityQueue() = default;

    virtual std::uint32_t GetSize() const = 0;
    virtual void Push(const StunActivity& activity) = 0;
    // Takes the front activity out; the queue must not be empty. The caller runs it
    // after the call, without the queue's lock.
    virtual StunActivity Pop() = 0;
};

typedef boost::shared_ptr<IIceStunActivityQueue> IIceStunActivityQueuePtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
