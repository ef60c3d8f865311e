#pragma once

#include "Endpoint/Dispatch/IEndpointMessageSender.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include <deque>

namespace Tavrin {
namespace Endpoint {

// Lets any number of callers send while the inner sender sees one send at a time, in
// the order requested, across all four kinds. Each caller's handler runs before the
// next send is handed on. A send in flight keeps the decorator alive until the inner
// sender completes it, so sends already requested are never dropped.
class EndpointMessageSenderQueued : public IEndpointMessageSender,
                                    public boost::enable_shared_from_this<EndpointMessageSenderQueued>
{
public:
    static boost::shared_ptr<EndpointMessageSenderQueued> Create(const IEndpointMessageSenderPtr& inner);
    ~EndpointMessageSenderQueued() override;

    IO::io_service& GetIOService() override { return m_inner->GetIOService(); }

private:
    typedef boost::function<void()> WorkItem;

    explicit EndpointMessageSenderQueued(const IEndpointMessageSenderPtr& inner);

    void DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                       const EndpointSendCompletion& handler) override;
    void DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                               const EndpointSendCompletion& handler) override;
    void DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                      const EndpointSendCompletion& handler) override;
    void DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                     const EndpointSendCompletion& handler) override;

    // item starts one inner send whose completion calls OnSendCompleted.
    void Enqueue(const WorkItem& item);
    void OnSendCompleted(const boost::system::error_code& error, const EndpointSendCompletion& handler);
    EndpointSendCompletion Completion(const EndpointSendCompletion& handler);

    const IEndpointMessageSenderPtr m_inner;
    Utility::HierarchicalMutex m_mutex;
    std::deque<WorkItem> m_queue;
};

typedef boost::shared_ptr<EndpointMessageSenderQueued> EndpointMessageSenderQueuedPtr;

} // namespace Endpoint
} // namespace Tavrin
