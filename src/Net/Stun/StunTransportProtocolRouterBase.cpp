#include "Net/Stun/StunTransportProtocolRouterBase.h"

#include "Utility/Fatal/AssertionHandler.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Threading/ThreadLockStack.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/shared_ptr.hpp>

#include <utility>

namespace Tavrin {
namespace Net {
namespace Stun {

// Holds nothing but the weak reference, so that boost::function keeps it in place:
// the transport copies its completion on every receive.
class StunTransportProtocolRouterBase::WeakReceiveCompletion
{
public:
    explicit WeakReceiveCompletion(const boost::weak_ptr<StunTransportProtocolRouterBase>& router) : m_router(router)
    {
    }

    void operator()(const StunTransportErrorPtr& error, StunPacketType type, const StunEndPoint& local,
                    const boost::optional<StunTransportId>& transportId, Utility::ConstBufferDescriptor buffer,
                    std::size_t offset, std::size_t length) const
    {
        if (const boost::shared_ptr<StunTransportProtocolRouterBase> router = m_router.lock())
            router->ReceiveCompletion(error, type, local, transportId, buffer, offset, length);
    }

private:
    boost::weak_ptr<StunTransportProtocolRouterBase> m_router;
};

void StunTransportProtocolRouterBase::Batch::AddCompletion(StunIoCompletion& completion,
                                                           const boost::system::error_code& error, std::size_t bytes)
{
    m_calls.emplace_back();
    BatchCall& added = m_calls.back();
    added.completion.swap(completion);
    added.error = error;
    added.bytes = bytes;
}

void StunTransportProtocolRouterBase::Batch::AddCall(boost::function<void()> call)
{
    m_calls.emplace_back();
    m_calls.back().call.swap(call);
}

StunTransportProtocolRouterBase::StunTransportProtocolRouterBase(const Core::SourceLocation& location,
                                                                 const IStunTransportProtocolPtr& transport)
    : m_transport(transport), m_mutex(location, transport->GetLockLevel() + 1), m_receiving(false)
{
}

StunTransportProtocolRouterBase::~StunTransportProtocolRouterBase() = default;

void StunTransportProtocolRouterBase::ArmReceive()
{
    m_receiving = true;
    if (!m_receiveCompletion)
    {
        m_self = GetSelf();
        m_receiveCompletion = WeakReceiveCompletion(m_self);
    }
    m_transport->AsyncReceive(m_receiveCompletion);
}

StunTransportProtocolRouterBase::Batch StunTransportProtocolRouterBase::TakeBatch()
{
    Batch batch;
    batch.m_calls.swap(m_spareBatch.m_calls);
    return batch;
}

void StunTransportProtocolRouterBase::PostBatch(Batch batch)
{
    // Queued as the continuation of the receive completion that made it: on a thread
    // that runs the service this costs no lock of the service and no wakeup of its
    // reactor; the batch still runs only after that completion has returned.
    boost::asio::defer(m_transport->GetIoService(),
                       [self = m_self, batch = std::move(batch)]() mutable { RunBatch(self, batch); });
}

void StunTransportProtocolRouterBase::RunBatch(const boost::weak_ptr<StunTransportProtocolRouterBase>& self,
                                               Batch& batch)
{
    for (BatchCall& entry : batch.m_calls)
    {
#ifndef NDEBUG
        if (const boost::shared_ptr<StunTransportProtocolRouterBase> router = self.lock())
            router->CheckOutsideLock();
#endif
        if (entry.call)
            entry.call();
        else if (entry.completion)
            entry.completion(entry.error, entry.bytes);
    }
    // What the calls held goes now, outside the mutex: a handler's captures may
    // hold the last reference to something that calls the router as it goes.
    batch.m_calls.clear();
    if (const boost::shared_ptr<StunTransportProtocolRouterBase> router = self.lock())
    {
        Threading::ScopedLock lock(router->m_mutex);
        if (router->m_spareBatch.m_calls.capacity() == 0)
            router->m_spareBatch.m_calls.swap(batch.m_calls);
        router->m_receiving = false;
        router->ArmAfterBatch();
    }
}

void StunTransportProtocolRouterBase::Post(const StunIoCompletion& handler, const boost::system::error_code& error,
                                           std::size_t bytes)
{
    if (handler)
        boost::asio::post(m_transport->GetIoService(), boost::bind(handler, error, bytes));
}

void StunTransportProtocolRouterBase::CheckOutsideLock()
{
#ifndef NDEBUG
    TAVRIN_ASSERT_MESSAGE(!Utility::ThreadLockStack::Instance()->Holds(m_mutex),
                          "a router handler is called under the router's own mutex");
#endif
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
