#pragma once

// What the UDP and TCP routers share: the transport they sit on, their mutex one
// level above it, the receive they keep outstanding, posted application-data
// completions, and the receive batch.
//
// A batch holds the calls that one received packet or error leads to, in order:
// each is a read's completion with its result or any other call (a STUN layer's).
// It runs posted, outside the mutex, and only then may the router arm its next
// receive (ArmAfterBatch, under the mutex), so batches never overlap. The batch's
// storage goes back to the router after the run, and the receive completion is made
// once and small enough for boost::function to hold in place, so that a steady
// stream of packets costs the router no heap block; a batch posted before the router
// went still runs.

#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunIoCompletion.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransportProtocolRouterBase
{
protected:
    // One call of a batch: the completion with its result when call is empty.
    struct BatchCall
    {
        StunIoCompletion completion;
        boost::system::error_code error;
        std::size_t bytes = 0;
        boost::function<void()> call;
    };
    class Batch
    {
    public:
        // The completion is moved in (the caller's is left empty).
        void AddCompletion(StunIoCompletion& completion, const boost::system::error_code& error, std::size_t bytes);
        void AddCall(boost::function<void()> call);

    private:
        friend class StunTransportProtocolRouterBase;
        std::vector<BatchCall> m_calls;
    };

    // location: the router's constructor, which names the mutex in lock-order reports.
    StunTransportProtocolRouterBase(const Core::SourceLocation& location, const IStunTransportProtocolPtr& transport);
    virtual ~StunTransportProtocolRouterBase();

    // The router itself, from its shared_from_this().
    virtual boost::shared_ptr<StunTransportProtocolRouterBase> GetSelf() = 0;
    // The transport's receive completion, on the router while it exists.
    virtual void ReceiveCompletion(const StunTransportErrorPtr& error, StunPacketType type, const StunEndPoint& local,
                                   const boost::optional<StunTransportId>& transportId,
                                   Utility::ConstBufferDescriptor buffer, std::size_t offset, std::size_t length) = 0;
    // The arming rule of the router, after a batch ran; under the mutex.
    virtual void ArmAfterBatch() = 0;

    // Sets m_receiving and starts the transport's receive; under the mutex.
    void ArmReceive();
    // An empty batch for one receive's calls (its storage reused); under the mutex.
    Batch TakeBatch();
    // Runs the batch posted; then, with the router still there, ArmAfterBatch under
    // the mutex, with m_receiving cleared. Only after ArmReceive.
    void PostBatch(Batch batch);

    // The handler (when there is one) with the result, posted.
    void Post(const StunIoCompletion& handler, const boost::system::error_code& error, std::size_t bytes);
    // In debug builds: the calling thread does not hold the router's mutex.
    void CheckOutsideLock();

    const IStunTransportProtocolPtr m_transport;
    Utility::HierarchicalMutex m_mutex;
    // A receive is outstanding, or its batch has not run yet.
    bool m_receiving;

private:
    class WeakReceiveCompletion;

    static void RunBatch(const boost::weak_ptr<StunTransportProtocolRouterBase>& self, Batch& batch);

    boost::weak_ptr<StunTransportProtocolRouterBase> m_self;
    StunTransportReceiveCompletion m_receiveCompletion;
    Batch m_spareBatch;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
