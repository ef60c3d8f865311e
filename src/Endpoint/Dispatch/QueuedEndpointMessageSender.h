#pragma once

#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/Dispatch/ITransactionalEndpointMessageSender.h"
#include "IO/IOService.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include <deque>

namespace Tavrin {
namespace Endpoint {

// A queued sender dropped while entries wait hands them to the transaction manager
// as they are, so none is lost: their handlers then hear how each ends.
class QueuedEndpointMessageSender : public IQueuedEndpointMessageSender,
                                    public boost::enable_shared_from_this<QueuedEndpointMessageSender>
{
public:
    // Starts its sends on the process's I/O service, or on the one given.
    explicit QueuedEndpointMessageSender(const ITransactionalEndpointMessageSenderPtr& manager);
    QueuedEndpointMessageSender(IO::io_service& service, const ITransactionalEndpointMessageSenderPtr& manager);
    ~QueuedEndpointMessageSender() override;

private:
    // Hands the entry to the manager with the given send handler.
    typedef boost::function<void(const EndpointMessageId& id, const EndpointSendHandler& sendHandler)> DeferredSend;
    struct Entry
    {
        EndpointMessageId id;
        DeferredSend send;
    };

    EndpointMessageId AsyncSendRequestImpl(const EndpointAddress& to, const std::string& topic,
                                           const std::string& subtopic, const Utility::ISerializable& content,
                                           const EndpointErrorHandler& errorHandler,
                                           const Duration& acknowledgementTimeout,
                                           const EndpointAcknowledgementHandler& acknowledgementHandler,
                                           const Duration& resultTimeout,
                                           const EndpointResultHandler& resultHandler) override;
    void AsyncSendAcknowledgementImpl(const EndpointAddress& to, const EndpointMessageId& id) override;
    void AsyncSendErrorImpl(const EndpointAddress& to, const EndpointMessageId& id,
                            const boost::system::error_code& error) override;
    void AsyncSendResultImpl(const EndpointAddress& to, const EndpointMessageId& id,
                             const Utility::ISerializable& content) override;

    void Enqueue(const EndpointMessageId& id, const DeferredSend& send);
    void StartHead();
    void OnSent(const EndpointMessageId& id, const boost::system::error_code& error);
    EndpointSendHandler SendHandler();

    IO::io_service& m_service;
    Utility::HierarchicalMutex m_mutex;
    const ITransactionalEndpointMessageSenderPtr m_manager;
    std::deque<Entry> m_queue;
    // Whether the head entry has been handed to the manager.
    bool m_headStarted;
};

} // namespace Endpoint
} // namespace Tavrin
