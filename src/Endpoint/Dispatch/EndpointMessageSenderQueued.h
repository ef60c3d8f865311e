#pragma once

#include "Endpoint/Dispatch/IEndpointMessageSender.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include <cstddef>
#include <deque>

namespace Tavrin {
namespace Endpoint {

// Lets any number of callers send while the inner sender sees one send at a time, in
// the order requested, across all four kinds. Each caller's handler runs before the
// next send is handed on. A send in flight keeps the decorator alive until the inner
// sender completes it, so sends already requested are never dropped.
//
// The queue is bounded: behind a write that does not move (an edge that stopped
// reading) whatever the edge keeps asking would otherwise pile up here for good. A
// send that finds MaximumQueuedMessages messages or MaximumQueuedBytes bytes held
// (the one in flight counted) overflows the queue: it and every message still
// waiting complete with ECANCELED, once each and posted, and the overflow handler is
// called, outside the queue's lock, to end the link. The send in flight completes as
// the inner sender reports it.
class EndpointMessageSenderQueued : public IEndpointMessageSender,
                                    public boost::enable_shared_from_this<EndpointMessageSenderQueued>
{
public:
    static const std::size_t MaximumQueuedMessages = 1024;
    static const std::size_t MaximumQueuedBytes = 1024 * 1024;

    typedef boost::function<void()> OverflowHandler;

    static boost::shared_ptr<EndpointMessageSenderQueued> Create(const IEndpointMessageSenderPtr& inner,
                                                                 const OverflowHandler& overflow = OverflowHandler());
    ~EndpointMessageSenderQueued() override;

    IO::io_service& GetIOService() override { return m_inner->GetIOService(); }

private:
    EndpointMessageSenderQueued(const IEndpointMessageSenderPtr& inner, const OverflowHandler& overflow);

    void DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                       const EndpointSendCompletion& handler) override;
    void DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                               const EndpointSendCompletion& handler) override;
    void DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                      const EndpointSendCompletion& handler) override;
    void DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                     const EndpointSendCompletion& handler) override;

    enum class Kind
    {
        Request,
        Acknowledgement,
        Result,
        Error,
    };

    // One queued message, of the kind given; its handler and size are kept for the
    // completion and for an overflow. The front entry is the send in flight.
    struct Entry
    {
        Kind kind;
        boost::shared_ptr<void> message;
        EndpointSendCompletion handler;
        std::size_t bytes;
    };

    void Enqueue(Kind kind, boost::shared_ptr<void> message, const EndpointSendCompletion& handler,
                 std::size_t bytes);
    // Hands the message to the inner sender, with a completion that holds this queue.
    void Start(Kind kind, const boost::shared_ptr<void>& message);
    void OnSendCompleted(const boost::system::error_code& error);

    const IEndpointMessageSenderPtr m_inner;
    const OverflowHandler m_overflow;
    Utility::HierarchicalMutex m_mutex;
    std::deque<Entry> m_queue;
    std::size_t m_queuedBytes;
};

typedef boost::shared_ptr<EndpointMessageSenderQueued> EndpointMessageSenderQueuedPtr;

} // namespace Endpoint
} // namespace Tavrin
