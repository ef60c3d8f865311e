/*
 * Runs the client side of STUN on top of a chain of layers. Public send calls only queue work; the
 * queued Do methods wrap each message in a transaction and hand it to the top layer. A request's
 * completion waits in m_pendingRequests, guarded by m_mutex, until the layers report a response,
 * an error response or a failure, and is then taken out and called. Indications have no
 * completion: incoming ones go to the handler registered for their method. Start must run before
 * traffic, since it links this client above the top layer.
 */
#include "Net/Stun/StunClient.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunFailureCodeHelper.h"
#include "Net/Stun/StunTransaction.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

const char LogNamespace[] = "Tavrin.Library.Net.Stun";

} // namespace

// m_workQueue is created from m_service, so m_service has to be declared first in the class:
// members are initialized in declaration order.
StunClient::StunClient(const std::vector<IStunClientLayerPtr>& layers, const IStunClientLowerLayerPtr& lowerLayer,
                       const IStunClientRequestRetransmitterPtr& retransmitter,
                       const IStunProtocolHandlerPtr& protocolHandler, const IStunProtocolPtr& protocol,
                       const IStunTransportManagerPtr& transportManager,
                       const IStunTransportProtocolFactoryPtr& transportProtocolFactory,
                       const IStunVocabularyPtr& vocabulary)
    : StunClientServerBase(protocol, transportManager, transportProtocolFactory, true)
    , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_service(transportProtocolFactory->GetIoService())
    , m_workQueue(IO::UserIOWorkItemQueue::Create(m_service))
    , m_retransmitter(retransmitter)
    , m_protocol(protocol)
    , m_vocabulary(vocabulary)
{
    m_protocol->SetClientHandler(protocolHandler, m_vocabulary);

    // Links the chain from the bottom up, each neighbour pair in both directions. With lower layer
    // L and layers A, B the links are L-A and A-B, and B becomes the top; with no layers, L itself
    // is the top.
    IStunClientLowerLayerPtr current = lowerLayer;
    m_lowerLayers.push_back(current);
    for (const IStunClientLayerPtr& layer : layers)
    {
        current->SetUpperLayer(layer);
        layer->SetLowerLayer(current);
        current = layer;
        m_lowerLayers.push_back(current);
    }
    m_topLayer = current;

    // These three are registered for every client; users add further attributes through
    // AddAttribute.
    m_vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerErrorCode>>());
    m_vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerSoftware>>());
    m_vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerUnknownAttributes>>());
}

void StunClient::AddRequestMethod(StunMessageMethod method, std::uint32_t value)
{
    m_vocabulary->AddRequestMethod(method, value);
}

void StunClient::AddIndicationMethod(StunMessageMethod method, std::uint32_t value)
{
    m_vocabulary->AddIndicationMethod(method, value);
}

void StunClient::AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                                      const StunIndicationHandler& handler)
{
    m_vocabulary->AddIndicationMethod(method, value);
    // A second handler for the same method replaces the first.
    m_indicationHandlers[method] = handler;
}

void StunClient::AddAttribute(const IStunAttributeSerializerFactoryPtr& factory)
{
    m_vocabulary->AddAttribute(factory);
}

void StunClient::Start()
{
    // Done here because shared_from_this cannot work in the constructor, where no shared_ptr owns
    // the object yet. The test keeps the existing link if Start is called again.
    if (!m_topLayer->HasUpperLayer())
        m_topLayer->SetUpperLayer(shared_from_this());
    StunClientServerBase::Start();
}

void StunClient::Stop()
{
    m_retransmitter->ClearAll();
    StunClientServerBase::Stop();
}

void StunClient::SendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                             const StunRequestCompletion& completion)
{
    // The work item is copied on its way through the queue; the arguments are shared
    // by those copies instead of copied with each (the transport id's text alone
    // would cost an allocation a copy). The client rides along in them, so that the
    // work item is one pointer and fits inside its function object.
    struct Arguments
    {
        // make_shared initializes with parentheses, so the struct needs a real constructor.
        Arguments(const StunClientPtr& self, const StunTransportId& transportId, const IStunMessagePtr& request,
                  const StunRequestCompletion& completion)
            : self(self), transportId(transportId), request(request), completion(completion)
        {
        }
        StunClientPtr self;
        StunTransportId transportId;
        IStunMessagePtr request;
        StunRequestCompletion completion;
    };
    const boost::shared_ptr<const Arguments> arguments =
        boost::make_shared<Arguments>(shared_from_this(), transportId, request, completion);
    m_workQueue->Enqueue([arguments] {
        arguments->self->DoSendRequest(arguments->transportId, arguments->request, arguments->completion);
    });
}

void StunClient::RetransmitRequest(const IStunMessagePtr& request)
{
    // The captured pointer keeps the client alive until the queued work has run.
    const StunClientPtr self = shared_from_this();
    m_workQueue->Enqueue([self, request] { self->DoRetransmitRequest(request); });
}

void StunClient::SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication)
{
    const StunClientPtr self = shared_from_this();
    m_workQueue->Enqueue([self, transportId, indication] { self->DoSendIndication(transportId, indication); });
}

void StunClient::DoSendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                               const StunRequestCompletion& completion)
{
    // Fetched here, on the thread that runs the work, because the instance is thread-local; its
    // value is shared by whatever uses it on this thread, so it is set right before it is added.
    StunAttributeSerializerSoftware& software = *StunAttributeSerializerSoftware::Instance();
    software.SetValue(GetSoftwareName());
    request->AddAttribute(software);
    const StunTransactionPtr transaction = boost::make_shared<StunTransaction>(transportId, request);
    {
        // The completion is stored before the request goes down, since an answer may come before
        // SendRequest returns and would otherwise find no completion and be dropped. The lock ends
        // before the layers are called.
        Threading::ScopedLock lock(m_mutex);
        m_pendingRequests.insert_or_assign(transaction, completion);
    }
    m_topLayer->SendRequest(transaction);
}

void StunClient::DoRetransmitRequest(const IStunMessagePtr& request)
{
    StunTransactionPtr found;
    {
        Threading::ScopedLock lock(m_mutex);
        for (const auto& entry : m_pendingRequests)
        {
            // Compares pointers, not contents: the caller must pass the same message object it
            // gave to SendRequest.
            if (entry.first->GetRequest() == request)
            {
                found = entry.first;
                break;
            }
        }
    }
    // A request that has already ended is no longer in the map, so nothing is resent.
    if (found)
        m_retransmitter->RetransmitNow(found);
}

void StunClient::DoSendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication)
{
    m_topLayer->SendIndication(boost::make_shared<StunTransaction>(transportId, indication));
}

// Ends a transaction and hands its completion to the caller, or an empty function if it was not
// pending. Removing the entry under the lock means that of two reports for one transaction only
// the first gets the completion, so it runs at most once.
StunRequestCompletion StunClient::TakeCompletion(const StunTransactionPtr& transaction, bool completed)
{
    if (completed)
        transaction->NotifyCompleted();
    transaction->NotifyRemoved();
    StunRequestCompletion completion;
    Threading::ScopedLock lock(m_mutex);
    const auto it = m_pendingRequests.find(transaction);
    if (it != m_pendingRequests.end())
    {
        // Swapped out so that the function is not copied before its entry is erased.
        completion.swap(it->second);
        m_pendingRequests.erase(it);
    }
    return completion;
}

void StunClient::OnResponse(const StunTransactionPtr& transaction, bool error)
{
    const StunRequestCompletion completion = TakeCompletion(transaction, true);
    // Already ended or never pending: neither logged nor reported.
    if (!completion)
        return;
    const Utility::LogLevel level = error ? Utility::LogLevel::Error : Utility::LogLevel::Debug;
    // The message texts are built only if this level is being logged.
    if (const Utility::LogAt log{LogNamespace, level})
        log(transaction->GetTransportId().text + (error ? " Transaction Error: " : " Transaction Succeeded: ") +
            transaction->GetRequest()->ToString(m_vocabulary) + " " +
            transaction->GetResponse()->ToString(m_vocabulary));
    // Called without m_mutex held, so the completion may call back into this client, for example
    // GetPendingCount, which takes that mutex.
    completion(StunRequestResult(transaction->GetTransportId(), transaction->GetRequest(),
                                 transaction->GetResponseTransportId(), transaction->GetResponse()));
}

void StunClient::OnTransactionSucceeded(const StunTransactionPtr& transaction)
{
    OnResponse(transaction, false);
}

void StunClient::OnTransactionErrorResponse(const StunTransactionPtr& transaction)
{
    OnResponse(transaction, true);
}

void StunClient::OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code)
{
    // false, as no response ended this transaction: it is marked removed but not completed, and
    // the result carries the failure code in place of a response.
    const StunRequestCompletion completion = TakeCompletion(transaction, false);
    if (!completion)
        return;
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(transaction->GetTransportId().text + " Transaction Failure: " +
            transaction->GetRequest()->ToString(m_vocabulary) + " " + StunFailureCodeHelper::Instance()->GetName(code));
    completion(StunRequestResult(transaction->GetTransportId(), transaction->GetRequest(), code));
}

void StunClient::OnIndicationReceived(const StunTransactionPtr& transaction)
{
    // A method registered through AddIndicationMethod alone has no handler, so its indications are
    // dropped silently.
    const auto it = m_indicationHandlers.find(transaction->GetMethod());
    if (it == m_indicationHandlers.end())
        return;
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(transaction->GetTransportId().text + " Indication Received: " +
            transaction->GetRequest()->ToString(m_vocabulary));
    // GetRequest returns the indication itself: a transaction keeps its one outgoing or incoming
    // message there, as DoSendIndication shows.
    it->second(transaction->GetTransportId(), transaction->GetRequest());
}

std::size_t StunClient::GetPendingCount()
{
    // The count is a snapshot; requests still in the work queue are not in it, because
    // DoSendRequest adds them.
    Threading::ScopedLock lock(m_mutex);
    return m_pendingRequests.size();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
