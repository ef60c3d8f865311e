/*
 * Outgoing requests that somebody waits on are recorded in a table keyed by message id, and
 * m_transactionMutex decides which event ends each of them. A result, an arrived error, a time-out
 * or a disconnect is reported only for a record it finds in the table and takes out, so whichever
 * comes second finds nothing to report. A request is recorded first, then its timers are armed,
 * then it is sent, because an answer may arrive as soon as the message is out. Send handlers are
 * posted to the I/O service, while acknowledgement, result and error handlers run through m_queue.
 * Outgoing acknowledgements, errors and results leave no record and only report how their send
 * went.
 */
#include "Endpoint/Dispatch/EndpointTransactionManager.h"

#include "Endpoint/Wire/EndpointErrorCategory.h"
#include "Endpoint/Wire/EndpointErrorTranslator.h"
#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimer.h"
#include "IO/UserIOWorkItemQueue.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/CryptographicFactories.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <exception>
#include <vector>

namespace Tavrin {
namespace Endpoint {

// What is needed to finish one pending request. Everything in it is set before the record enters
// the table, so code that finds it under the lock sees its timers in place. Releasing the last
// reference also releases the timers.
struct EndpointTransactionManager::RequestTransactionInfo
{
    // Our own address when the request was made; AcceptsAnswer compares with it when a request to
    // ourselves is answered.
    EndpointAddress from;
    EndpointAddress to;
    EndpointErrorHandler errorHandler;
    // Null when no acknowledgement time-out was given.
    boost::shared_ptr<IO::IManagedTimer> acknowledgementTimer;
    EndpointAcknowledgementHandler acknowledgementHandler;
    // Null when no result time-out was given; OnAcknowledgement reads that as the sign that the
    // acknowledgement completes the request.
    boost::shared_ptr<IO::IManagedTimer> resultTimer;
    EndpointResultHandler resultHandler;
};

namespace {

const char* const kPrefix = "[TransactionManager] ";

// Runs a handler's call, keeping what it throws from the queue or the service.
template <typename Call>
void Guarded(const char* what, const Call& call)
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, std::string(kPrefix) + what + " handler threw exception:");
    }
}

} // namespace

boost::shared_ptr<EndpointTransactionManager> EndpointTransactionManager::Create(
    const IEndpointMessageSenderPtr& sender, const IEndpointEventMediatorPtr& mediator,
    const IOurEndpointAddressManagerPtr& ourAddressManager, const IEndpointMessageHandlerRegistryPtr& registry)
{
    return Create(IO::IOServiceSingleton::Instance()->GetIOService(), sender, mediator, ourAddressManager, registry);
}

boost::shared_ptr<EndpointTransactionManager> EndpointTransactionManager::Create(
    IO::io_service& service, const IEndpointMessageSenderPtr& sender, const IEndpointEventMediatorPtr& mediator,
    const IOurEndpointAddressManagerPtr& ourAddressManager, const IEndpointMessageHandlerRegistryPtr& registry)
{
    // The constructor is private, which rules out make_shared here.
    const boost::shared_ptr<EndpointTransactionManager> manager(
        new EndpointTransactionManager(service, sender, ourAddressManager));
    // Start calls shared_from_this, which works only once a shared pointer owns the object, so
    // this cannot move into the constructor.
    manager->Start(mediator, registry);
    return manager;
}

EndpointTransactionManager::EndpointTransactionManager(IO::io_service& service, const IEndpointMessageSenderPtr& sender,
                                                       const IOurEndpointAddressManagerPtr& ourAddressManager)
    : m_service(service)
    , m_transactionMutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(1))
    , m_generatorMutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(0))
    , m_sender(sender)
    , m_ourAddressManager(ourAddressManager)
    , m_generator(Utility::CryptographicFactories::Instance()->CreateCryptographicRandomByteGenerator())
    , m_queue(IO::UserIOWorkItemQueue::Create(service))
{
}

EndpointTransactionManager::~EndpointTransactionManager() = default;

void EndpointTransactionManager::Start(const IEndpointEventMediatorPtr& mediator,
                                       const IEndpointMessageHandlerRegistryPtr& registry)
{
    const boost::shared_ptr<EndpointTransactionManager> self = shared_from_this();
    registry->SetErrorHandler(EndpointErrorHandler::Create(self, &EndpointTransactionManager::OnError));
    registry->SetAcknowledgementHandler(
        EndpointAcknowledgementHandler::Create(self, &EndpointTransactionManager::OnAcknowledgement));
    registry->SetResultHandler(EndpointResultHandler::Create(self, &EndpointTransactionManager::OnResult));
    // The slot's function captures a bare pointer, so it does not itself keep the manager alive;
    // the shared pointer is handed to MakeEventSlot as a separate argument.
    EndpointTransactionManager* raw = this;
    mediator->SubscribeDisconnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::DisconnectedSignature>([raw]() { raw->FailAllConnectionNotOpen(); }),
        self));
}

EndpointMessageId EndpointTransactionManager::GenerateMessageId()
{
    // All callers share one generator, so draws from it are serialised. AsyncSendRequestImpl draws
    // its id before it locks the table, so the two mutexes are not nested there.
    Threading::ScopedLock lock(m_generatorMutex);
    return EndpointMessageId::Generate(*m_generator);
}

std::size_t EndpointTransactionManager::GetPendingCount() const
{
    // Counts records, not sends: a request that nobody waits on is missing from the number even
    // while its send is in flight.
    Threading::ScopedLock lock(m_transactionMutex);
    return m_transactions.size();
}

// Returns the id at once, also when the request is refused because the id is taken; the caller
// learns of that only through its handlers. The two time-outs are independent: with 5 s for the
// acknowledgement and 30 s for the result, an acknowledgement after 3 s stops the first timer and
// the result is still due 30 s from the start.
EndpointMessageId EndpointTransactionManager::AsyncSendRequestImpl(
    const EndpointAddress& to, const boost::optional<EndpointMessageId>& givenId, const std::string& topic,
    const std::string& subtopic, const Utility::ISerializable& content, const EndpointSendHandler& sendHandler,
    const EndpointErrorHandler& errorHandler, const Duration& acknowledgementTimeout,
    const EndpointAcknowledgementHandler& acknowledgementHandler, const Duration& resultTimeout,
    const EndpointResultHandler& resultHandler)
{
    // Read once, so that the record and the message carry the same sender address.
    const EndpointAddress from = m_ourAddressManager->GetOurAddress();
    const EndpointMessageId id = givenId ? *givenId : GenerateMessageId();
    // A zero or negative time-out means not waiting. The two flags decide which timers exist and
    // also travel in the message.
    const bool awaitsAcknowledgement = acknowledgementTimeout > Duration::zero();
    const bool awaitsResult = resultTimeout > Duration::zero();
    // A request that nobody waits on needs no record: nothing could ever end it but a
    // disconnect, and nobody would hear of that.
    const bool recorded = awaitsAcknowledgement || awaitsResult || !errorHandler.IsExpired() ||
                          !acknowledgementHandler.IsExpired() || !resultHandler.IsExpired();
    RecordPtr record;
    if (recorded)
    {
        // The initialiser follows the field order of the struct; the two null pointers are the
        // timers, filled in below where a time-out was given.
        record = boost::make_shared<RequestTransactionInfo>(
            RequestTransactionInfo{from, to, errorHandler, nullptr, acknowledgementHandler, nullptr, resultHandler});
        if (awaitsAcknowledgement)
            record->acknowledgementTimer = IO::ManagedTimer::Create(m_service);
        if (awaitsResult)
            record->resultTimer = IO::ManagedTimer::Create(m_service);
    }
    {
        Threading::ScopedLock lock(m_transactionMutex);
        // One walk of the table both looks the id up and inserts the record.
        const bool inUse = record ? !m_transactions.emplace(id, record).second : m_transactions.count(id) != 0;
        // A failed emplace leaves the older record in place, so the pending request with this id
        // carries on and only the new one is refused, before any timer is armed or message built.
        // A request without a record is refused as well, since an answer to its id would be
        // matched to the other request.
        if (inUse)
        {
            const boost::system::error_code error = MakeEndpointErrorCode(EndpointErrorCode::MessageIdInUse);
            PostSendHandler(sendHandler, id, error);
            QueueErrorHandler(errorHandler, to, id, error);
            return id;
        }
    }
    // The timer callbacks hold weak references only. A record owns its timers, so a strong
    // reference in a waiting callback would keep a finished request, and the manager with it,
    // until the time-out ran out.
    const boost::weak_ptr<EndpointTransactionManager> weak = shared_from_this();
    // The outer lambda captures by reference and is used only within this call; the inner one
    // outlives the call and therefore copies what it needs.
    const auto arm = [&](const boost::shared_ptr<IO::IManagedTimer>& timer, const Duration& timeout, int code) {
        timer->ExpiresFromNow(timeout);
        const boost::weak_ptr<RequestTransactionInfo> weakRecord = record;
        timer->AsyncWait([weak, id, weakRecord, code](const boost::system::error_code& error) {
            if (const boost::shared_ptr<EndpointTransactionManager> self = weak.lock())
                if (const RecordPtr locked = weakRecord.lock())
                    self->OnTimerExpired(error, id, locked, code);
        });
    };
    // The clocks start before the message is handed to the sender, so time spent waiting to be
    // sent counts towards both time-outs.
    if (awaitsAcknowledgement)
        arm(record->acknowledgementTimer, acknowledgementTimeout, static_cast<int>(EndpointErrorCode::AcknowledgementTimeout));
    if (awaitsResult)
        arm(record->resultTimer, resultTimeout, static_cast<int>(EndpointErrorCode::ResultTimeout));

    // The content is serialised here, before the call returns, so the caller's object need not
    // outlive it.
    const EndpointRequestMessagePtr message = boost::make_shared<EndpointRequestMessage>(
        from, to, id, awaitsAcknowledgement, awaitsResult, topic, subtopic, Utility::SerializeToSharedBuffer(content));
    // The completion travels through the sending queue and the frame writer, which
    // copy it several times: behind one shared pointer it fits boost::function's own
    // buffer, and each copy is a count.
    struct SendState
    {
        // A strong reference: the manager stays alive until the sender has released the
        // completion.
        boost::shared_ptr<EndpointTransactionManager> self;
        EndpointAddress to;
        EndpointMessageId id;
        RecordPtr record;
        EndpointSendHandler sendHandler;
        EndpointErrorHandler errorHandler;
    };
    // This moves the record out of the local variable, which is null afterwards, so the timers
    // have to be armed above this point.
    const auto state = boost::make_shared<SendState>(
        SendState{shared_from_this(), to, id, std::move(record), sendHandler, errorHandler});
    m_sender->AsyncSendRequestMessage(message, [state](const boost::system::error_code& error) {
        state->self->OnSendCompleted(state->to, state->id, state->record, error, state->sendHandler,
                                     state->errorHandler);
    });
    return id;
}

// A successful send tells only the send handler and leaves the record waiting for its answer. A
// failed one tells the send handler and also queues the error handler. The record comes along with
// the id so that a newer request which reused the id is not taken out in its place.
void EndpointTransactionManager::OnSendCompleted(const EndpointAddress& to, const EndpointMessageId& id,
                                                 const RecordPtr& record, const boost::system::error_code& error,
                                                 const EndpointSendHandler& sendHandler,
                                                 const EndpointErrorHandler& errorHandler)
{
    PostSendHandler(sendHandler, id, error);
    if (!error)
        return;
    // The failed request ends here, so that no time-out or disconnect reports it again.
    if (record)
        TakeTransaction(id, record);
    // No answer supplied an address, so the error is reported under the destination.
    QueueErrorHandler(errorHandler, to, id, error);
}

// The three callers hold m_transactionMutex, so this must not lock it again. A refusal changes
// nothing: the record and its timers stay, and the right endpoint can still answer.
bool EndpointTransactionManager::AcceptsAnswer(const RequestTransactionInfo& record, const EndpointAddress& from,
                                               const EndpointMessageId& id) const
{
    // The edge service itself answers for an endpoint it cannot reach; a Multi
    // destination without instance may be answered by any of its instances; a
    // request to ourselves is answered by ourselves.
    const EndpointAddress& to = record.to;
    if (from == to || from.GetType() == EndpointAddressType::System)
        return true;
    // For example, a request to a Multi address without an instance accepts an answer from the
    // same id with instance "a". Had the request named instance "a", an answer from instance "b"
    // would be refused, because only the equality test above could have let a Multi sender
    // through.
    if (to.GetType() == EndpointAddressType::Multi && to.GetInstance().empty() &&
        from.GetType() == EndpointAddressType::Multi && from.GetId() == to.GetId())
        return true;
    if (to == EndpointAddress::Internal() && from == record.from)
        return true;
    // The text is put together only when the log object tests true, which spares the string work
    // otherwise.
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(std::string(kPrefix) + "Ignoring answer to " + id.ToString() + " from " + from.ToString() +
            ", the request went to " + to.ToString());
    return false;
}

void EndpointTransactionManager::OnAcknowledgement(const EndpointAddress& from, const EndpointMessageId& id)
{
    Threading::ScopedLock lock(m_transactionMutex);
    const auto it = m_transactions.find(id);
    // An id that is not in the table, for instance that of a request already timed out, is dropped
    // without a log entry.
    if (it == m_transactions.end() || !AcceptsAnswer(*it->second, from, id))
        return;
    // This copy keeps the record alive past the erase below, after which its handler is still
    // read.
    const RecordPtr record = it->second;
    // A wait that is cancelled comes back with an error, which OnTimerExpired ignores.
    if (record->acknowledgementTimer)
        record->acknowledgementTimer->Cancel();
    // With no result to come the acknowledgement ends the request; kept, its record
    // would wait for a disconnect to report a request that had succeeded.
    if (!record->resultTimer)
        m_transactions.erase(it);
    const EndpointAcknowledgementHandler::Function function = record->acknowledgementHandler.Lock();
    // Queued while the lock is still held. A result for the same id needs that lock to take the
    // record, so it cannot enter the queue ahead of this acknowledgement.
    if (function)
        m_queue->Enqueue([function, from, id]() { Guarded("Acknowledgement", [&] { function(from, id); }); });
}

// A result ends the request whether or not an acknowledgement came first; the acknowledgement
// timer then goes with the record.
void EndpointTransactionManager::OnResult(const EndpointAddress& from, const EndpointMessageId& id,
                                          const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    RecordPtr record;
    {
        Threading::ScopedLock lock(m_transactionMutex);
        const auto it = m_transactions.find(id);
        if (it == m_transactions.end() || !AcceptsAnswer(*it->second, from, id))
            return;
        record = it->second;
        m_transactions.erase(it);
    }
    // One shared call, so that the queue's copies of the item allocate nothing. It
    // holds the handler's owner and a copy of the function (a member function on the
    // owner, as a rule, which boost::function keeps without allocating), not the
    // record: the record goes here and takes its timers with it.
    struct ResultCall
    {
        // Keeps the handler's owner alive from now until the queued call has been released.
        boost::shared_ptr<void> owner;
        EndpointResultHandler::Function function;
        EndpointAddress from;
        EndpointMessageId id;
        boost::shared_ptr<Utility::SimpleBuffer> content;
    };
    // If the owner is gone the result is discarded, yet the request is over all the same, since
    // its record has already left the table.
    boost::shared_ptr<void> owner = record->resultHandler.LockOwner();
    if (!owner)
        return;
    const auto call = boost::make_shared<ResultCall>(
        ResultCall{std::move(owner), record->resultHandler.GetFunction(), from, id, content});
    m_queue->Enqueue([call]() { Guarded("Result", [&] { call->function(call->from, call->id, call->content); }); });
}

void EndpointTransactionManager::OnError(const EndpointAddress& from, const EndpointMessageId& id,
                                         const boost::system::error_code& error)
{
    RecordPtr record;
    {
        Threading::ScopedLock lock(m_transactionMutex);
        const auto it = m_transactions.find(id);
        if (it == m_transactions.end() || !AcceptsAnswer(*it->second, from, id))
            return;
        record = it->second;
        m_transactions.erase(it);
    }
    // The address reported is that of the answering endpoint, which can differ from the
    // destination, as when the edge service answers for an endpoint it cannot reach.
    QueueErrorHandler(record->errorHandler, from, id, error);
}

// The first time-out to run out ends the whole request. If the acknowledgement is due after 5 s
// and does not come, the record is taken and AcknowledgementTimeout is reported; a result arriving
// at 7 s finds no record and is dropped, and the result timer reports nothing.
void EndpointTransactionManager::OnTimerExpired(const boost::system::error_code& error, const EndpointMessageId& id,
                                                const RecordPtr& record, int code)
{
    if (error)
        return;
    // An answer or a disconnect may have taken the record while this callback was on its way; then
    // it has nothing left to report.
    if (!TakeTransaction(id, record))
        return;
    QueueErrorHandler(record->errorHandler, record->to, id,
                      MakeEndpointErrorCode(static_cast<EndpointErrorCode>(code)));
}

EndpointTransactionManager::RecordPtr EndpointTransactionManager::TakeTransaction(const EndpointMessageId& id,
                                                                                  const RecordPtr& expected)
{
    Threading::ScopedLock lock(m_transactionMutex);
    const auto it = m_transactions.find(id);
    // An id may be used again once its request has ended. A late callback of the first request
    // then finds the second one's record, sees a different pointer and leaves it alone.
    if (it == m_transactions.end() || (expected && it->second != expected))
        return RecordPtr();
    // Copied before the erase, which invalidates the iterator.
    RecordPtr record = it->second;
    m_transactions.erase(it);
    return record;
}

void EndpointTransactionManager::FailAllConnectionNotOpen()
{
    const boost::system::error_code error = MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen);
    // Declared outside the locked block, so the records, with their timers and handlers, are
    // released after the mutex is.
    std::map<EndpointMessageId, RecordPtr> taken;
    {
        Threading::ScopedLock lock(m_transactionMutex);
        // The swap empties the table in one step; a request recorded after it is not part of this
        // disconnect.
        taken.swap(m_transactions);
        // Queued under the lock, so that the order of the table is the order of the calls.
        for (const auto& entry : taken)
            QueueErrorHandler(entry.second->errorHandler, entry.second->to, entry.first, error);
    }
}

void EndpointTransactionManager::AsyncSendAcknowledgementImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                                              const EndpointSendHandler& sendHandler)
{
    // The completion holds this pointer, so the manager exists when the sender reports back; the
    // other two answer sends do the same.
    const boost::shared_ptr<EndpointTransactionManager> self = shared_from_this();
    m_sender->AsyncSendAcknowledgementMessage(
        boost::make_shared<EndpointAcknowledgementMessage>(m_ourAddressManager->GetOurAddress(), to, id),
        [self, id, sendHandler](const boost::system::error_code& error) { self->PostSendHandler(sendHandler, id, error); });
}

void EndpointTransactionManager::AsyncSendErrorImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                                    const boost::system::error_code& error,
                                                    const EndpointSendHandler& sendHandler)
{
    // An error code object cannot travel as it is, so the translator splits it into a category
    // name, a number and a description for the message.
    std::string category;
    int code = 0;
    std::string description;
    EndpointErrorTranslator::Instance()->FromErrorCode(error, category, code, description);
    const boost::shared_ptr<EndpointTransactionManager> self = shared_from_this();
    m_sender->AsyncSendErrorMessage(
        boost::make_shared<EndpointErrorMessage>(m_ourAddressManager->GetOurAddress(), to, id, category, code,
                                                 description, std::string()),
        [self, id, sendHandler](const boost::system::error_code& e) { self->PostSendHandler(sendHandler, id, e); });
}

void EndpointTransactionManager::AsyncSendResultImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                                     const Utility::ISerializable& content,
                                                     const EndpointSendHandler& sendHandler)
{
    const boost::shared_ptr<EndpointTransactionManager> self = shared_from_this();
    m_sender->AsyncSendResultMessage(
        boost::make_shared<EndpointResultMessage>(m_ourAddressManager->GetOurAddress(), to, id,
                                                  Utility::SerializeToSharedBuffer(content)),
        [self, id, sendHandler](const boost::system::error_code& e) { self->PostSendHandler(sendHandler, id, e); });
}

void EndpointTransactionManager::PostSendHandler(const EndpointSendHandler& handler, const EndpointMessageId& id,
                                                 const boost::system::error_code& error)
{
    if (handler.IsExpired())
        return;
    // Posting means that the handler does not run on the caller's stack, which matters when
    // AsyncSendRequestImpl refuses an id while holding the table lock.
    boost::asio::post(m_service, [handler, id, error]() {
        // Looked up again when the call runs, since the handler may have expired after the check
        // above.
        if (const EndpointSendHandler::Function function = handler.Lock())
            Guarded("Send", [&] { function(id, error); });
    });
}

// The address is the answering endpoint for an arrived error and the request's destination for a
// failure found on this side. Send handlers bypass this queue, so nothing fixes the order between
// a send handler and an error handler for the same request.
void EndpointTransactionManager::QueueErrorHandler(const EndpointErrorHandler& handler, const EndpointAddress& from,
                                                   const EndpointMessageId& id, const boost::system::error_code& error)
{
    if (handler.IsExpired())
        return;
    m_queue->Enqueue([handler, from, id, error]() {
        if (const EndpointErrorHandler::Function function = handler.Lock())
            Guarded("Error", [&] { function(from, id, error); });
    });
}

} // namespace Endpoint
} // namespace Tavrin
