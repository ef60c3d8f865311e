#pragma once

#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/IEndpointMessageSender.h"
#include "Endpoint/Dispatch/IOurEndpointAddressManager.h"
#include "Endpoint/Dispatch/ITransactionalEndpointMessageSender.h"
#include "IO/IOService.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <map>

namespace Tavrin {
namespace IO {
class IManagedTimer;
class UserIOWorkItemQueue;
} // namespace IO
namespace Utility {
class IRandomByteGenerator;
}
namespace Endpoint {

// Keeps a record of every request that awaits an answer (a request that awaits
// nothing, with no handler and no time-out, leaves none), matches arrived
// acknowledgements, results and errors to the records by id and by the address the
// request went to, times out missing answers, and fails every pending request with
// ConnectionNotOpen when the edge connection drops, in ascending id order. A failed
// send ends its transaction: the failure is reported once.
class EndpointTransactionManager : public ITransactionalEndpointMessageSender,
                                   public boost::enable_shared_from_this<EndpointTransactionManager>
{
public:
    // On the process's I/O service.
    static boost::shared_ptr<EndpointTransactionManager> Create(const IEndpointMessageSenderPtr& sender,
                                                                const IEndpointEventMediatorPtr& mediator,
                                                                const IOurEndpointAddressManagerPtr& ourAddressManager,
                                                                const IEndpointMessageHandlerRegistryPtr& registry);
    static boost::shared_ptr<EndpointTransactionManager> Create(IO::io_service& service,
                                                                const IEndpointMessageSenderPtr& sender,
                                                                const IEndpointEventMediatorPtr& mediator,
                                                                const IOurEndpointAddressManagerPtr& ourAddressManager,
                                                                const IEndpointMessageHandlerRegistryPtr& registry);
    ~EndpointTransactionManager() override;

    EndpointMessageId GenerateMessageId() override;

    // The registry's handlers of arrived answers and the disconnect.
    void OnAcknowledgement(const EndpointAddress& from, const EndpointMessageId& id);
    void OnResult(const EndpointAddress& from, const EndpointMessageId& id,
                  const boost::shared_ptr<Utility::SimpleBuffer>& content);
    void OnError(const EndpointAddress& from, const EndpointMessageId& id, const boost::system::error_code& error);
    void FailAllConnectionNotOpen();

    std::size_t GetPendingCount() const;

private:
    struct RequestTransactionInfo;
    typedef boost::shared_ptr<RequestTransactionInfo> RecordPtr;

    EndpointTransactionManager(IO::io_service& service, const IEndpointMessageSenderPtr& sender,
                               const IOurEndpointAddressManagerPtr& ourAddressManager);
    void Start(const IEndpointEventMediatorPtr& mediator, const IEndpointMessageHandlerRegistryPtr& registry);

    EndpointMessageId AsyncSendRequestImpl(const EndpointAddress& to, const boost::optional<EndpointMessageId>& id,
                                           const std::string& topic, const std::string& subtopic,
                                           const Utility::ISerializable& content, const EndpointSendHandler& sendHandler,
                                           const EndpointErrorHandler& errorHandler,
                                           const Duration& acknowledgementTimeout,
                                           const EndpointAcknowledgementHandler& acknowledgementHandler,
                                           const Duration& resultTimeout,
                                           const EndpointResultHandler& resultHandler) override;
    void AsyncSendAcknowledgementImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                      const EndpointSendHandler& sendHandler) override;
    void AsyncSendErrorImpl(const EndpointAddress& to, const EndpointMessageId& id,
                            const boost::system::error_code& error, const EndpointSendHandler& sendHandler) override;
    void AsyncSendResultImpl(const EndpointAddress& to, const EndpointMessageId& id,
                             const Utility::ISerializable& content, const EndpointSendHandler& sendHandler) override;

    void OnSendCompleted(const EndpointAddress& to, const EndpointMessageId& id, const RecordPtr& record,
                         const boost::system::error_code& error, const EndpointSendHandler& sendHandler,
                         const EndpointErrorHandler& errorHandler);
    void OnTimerExpired(const boost::system::error_code& error, const EndpointMessageId& id, const RecordPtr& record,
                        int code);
    // Takes the record of id out of the table; only that record when one is given.
    RecordPtr TakeTransaction(const EndpointMessageId& id, const RecordPtr& expected = RecordPtr());
    // Whether an answer from this address may end the record's transaction; logs the
    // refusal.
    bool AcceptsAnswer(const RequestTransactionInfo& record, const EndpointAddress& from,
                       const EndpointMessageId& id) const;
    void PostSendHandler(const EndpointSendHandler& handler, const EndpointMessageId& id,
                         const boost::system::error_code& error);
    void QueueErrorHandler(const EndpointErrorHandler& handler, const EndpointAddress& from, const EndpointMessageId& id,
                           const boost::system::error_code& error);

    IO::io_service& m_service;
    mutable Utility::HierarchicalMutex m_transactionMutex;
    Utility::HierarchicalMutex m_generatorMutex;
    const IEndpointMessageSenderPtr m_sender;
    const IOurEndpointAddressManagerPtr m_ourAddressManager;
    const boost::shared_ptr<Utility::IRandomByteGenerator> m_generator;
    std::map<EndpointMessageId, RecordPtr> m_transactions;
    const boost::shared_ptr<IO::UserIOWorkItemQueue> m_queue;
};

typedef boost::shared_ptr<EndpointTransactionManager> EndpointTransactionManagerPtr;

} // namespace Endpoint
} // namespace Tavrin
