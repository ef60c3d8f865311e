/*
 * Runs the server end of a STUN stack: requests and indications come up through a chain of layers
 * to handlers registered by method, and responses go back down. A request handler may answer at
 * once by returning a response, or return null and answer later through SendResponse. Until then
 * the transaction waits in a map keyed by transaction id, with a second map ordered by expiry and
 * one timer to drop what is never answered. Both maps, their spare nodes and the armed flag are
 * guarded by m_mutex. Handlers are registered without a lock, so this belongs before Start.
 */
#include "Net/Stun/StunServer.h"

#include "IO/ManagedTimerFactory.h"
#include "IO/RuntimeClock.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

} // namespace

// A UDP client gives up after 39.5 s by default; an answer later than that reaches nobody.
const Chrono::steady_clock::duration StunServer::PendingRequestLifetime = boost::chrono::seconds(40);

StunServer::StunServer(const std::vector<IStunServerLayerPtr>& layers, const IStunServerLowerLayerPtr& lowerLayer,
                       const IStunProtocolHandlerPtr& protocolHandler, const IStunProtocolPtr& protocol,
                       const IStunTransportManagerPtr& transportManager,
                       const IStunTransportProtocolFactoryPtr& transportProtocolFactory,
                       const IStunVocabularyPtr& vocabulary, bool stopTransportsOnStop)
    : StunClientServerBase(protocol, transportManager, transportProtocolFactory, stopTransportsOnStop),
      m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_ioService(transportProtocolFactory->GetIoService()),
      m_expiryTimerArmed(false), m_protocol(protocol), m_vocabulary(vocabulary)
{
    m_expiryTimer = IO::ManagedTimerFactory().CreateTimer(m_ioService);
    protocol->SetServerHandler(protocolHandler, vocabulary);

    // Links the layers bottom to top: with layers A and B the chain is lowerLayer, A, B, and B
    // becomes the top. With no layers, lowerLayer is itself the top.
    IStunServerLowerLayerPtr current = lowerLayer;
    m_stack.push_back(current);
    for (const IStunServerLayerPtr& layer : layers)
    {
        current->SetUpperLayer(layer);
        layer->SetLowerLayer(current);
        current = layer;
        m_stack.push_back(current);
    }
    m_topLayer = current;

    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerErrorCode>>());
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerSoftware>>());
    vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerUnknownAttributes>>());
}

void StunServer::AddRequestHandler(StunMessageMethod method, std::uint32_t value,
                                   const StunServerRequestHandler& handler)
{
    m_vocabulary->AddRequestMethod(method, value);
    // Registering a method again replaces its handler.
    m_requestHandlers[static_cast<std::uint32_t>(method)] = handler;
}

void StunServer::AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                                      const StunServerIndicationHandler& handler)
{
    m_vocabulary->AddIndicationMethod(method, value);
    m_indicationHandlers[static_cast<std::uint32_t>(method)] = handler;
}

void StunServer::AddIndicationMethod(StunMessageMethod method, std::uint32_t value)
{
    // Makes the method known without a handler: such an indication passes the vocabulary, and
    // OnIndication then ignores it.
    m_vocabulary->AddIndicationMethod(method, value);
}

void StunServer::AddAttribute(const IStunAttributeSerializerFactoryPtr& factory)
{
    m_vocabulary->AddAttribute(factory);
}

void StunServer::SetFailureHandler(const StunServerFailureHandler& handler)
{
    m_failureHandler = handler;
}

void StunServer::Start()
{
    // shared_from_this cannot be used in the constructor, so the top layer is joined to the server
    // here. The test keeps a second Start from linking it again.
    if (!m_topLayer->HasUpperLayer())
        m_topLayer->SetUpperLayer(shared_from_this());
    StunClientServerBase::Start();
}

void StunServer::Stop()
{
    StunClientServerBase::Stop();
}

void StunServer::SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication)
{
    m_topLayer->SendIndication(boost::make_shared<StunTransaction>(transportId, indication));
}

void StunServer::SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response)
{
    // Taking the entry out lets a request be answered only once. A second response, or one after
    // the expiry, finds nothing and is dropped.
    StunTransactionPtr transaction = TakePending(request->GetTransactionId());
    if (!transaction)
        return;
    Complete(transaction, response);
    // TakePending has released m_mutex by now, so the layers run without it.
    m_topLayer->SendResponse(transaction);
}

bool StunServer::OnRequest(const StunTransactionPtr& transaction)
{
    auto handler = m_requestHandlers.find(static_cast<std::uint32_t>(transaction->GetMethod()));
    if (handler == m_requestHandlers.end())
        return false;
    // Stored before the handler runs, because the handler may pass the request on and SendResponse
    // may be called before it returns.
    StorePending(transaction);
    IStunMessagePtr response = handler->second(transaction->GetTransportId(), transaction->GetRequest());
    // The answer is deferred: the transaction stays pending for SendResponse or the expiry timer.
    if (!response)
        return false;
    {
        // The handler answered directly, so the pending entry is removed and a later SendResponse
        // for this id does nothing. The lock is taken only now, as the handler itself ran without
        // it.
        Threading::ScopedLock lock(m_mutex);
        auto entry = m_pendingRequests.find(transaction->GetRequest()->GetTransactionId());
        if (entry != m_pendingRequests.end())
            ErasePending(entry);
    }
    Complete(transaction, response);
    return true;
}

void StunServer::OnIndication(const StunTransactionPtr& transaction)
{
    auto handler = m_indicationHandlers.find(static_cast<std::uint32_t>(transaction->GetMethod()));
    if (handler == m_indicationHandlers.end())
        return;
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(transaction->GetTransportId().text + " Indication: " + transaction->GetRequest()->ToString(m_vocabulary));
    handler->second(transaction->GetTransportId(), transaction->GetRequest());
}

void StunServer::OnFailure(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                           StunFailureCode code)
{
    if (m_failureHandler)
        m_failureHandler(local, remote, code);
}

std::size_t StunServer::GetPendingRequestCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_pendingRequests.size();
}

void StunServer::StorePending(const StunTransactionPtr& transaction)
{
    const StunTransactionId id = transaction->GetRequest()->GetTransactionId();
    Threading::ScopedLock lock(m_mutex);
    const time_point now = IO::RuntimeClock::now();
    DropExpired(now);
    const time_point expiry = IO::RuntimeClock::Add(now, PendingRequestLifetime);
    // A repeated transaction id replaces the older entry. Its expiry item must go too, and the
    // nodes it frees can be used again just below.
    auto replaced = m_pendingRequests.find(id);
    if (replaced != m_pendingRequests.end())
        ErasePending(replaced);
    // A node kept from an earlier erase is refilled and put back, which saves an allocation per
    // request; the expiry map does the same.
    if (m_sparePending.empty())
        m_pendingRequests.emplace(id, PendingRequest{transaction, expiry});
    else
    {
        m_sparePending.key() = id;
        m_sparePending.mapped() = PendingRequest{transaction, expiry};
        m_pendingRequests.insert(std::move(m_sparePending));
        m_sparePending = decltype(m_sparePending)();
    }
    if (m_spareExpiry.empty())
        m_expiries.emplace(expiry, id);
    else
    {
        m_spareExpiry.key() = expiry;
        m_spareExpiry.mapped() = id;
        m_expiries.insert(std::move(m_spareExpiry));
        m_spareExpiry = decltype(m_spareExpiry)();
    }
    // One wait is enough: every entry gets the same lifetime, so a new one is not due before those
    // the timer already covers.
    if (!m_expiryTimerArmed)
        ArmExpiryTimer();
}

StunTransactionPtr StunServer::TakePending(const StunTransactionId& id)
{
    Threading::ScopedLock lock(m_mutex);
    // Expired entries go first, so a late answer is refused even if the timer has not run yet.
    DropExpired(IO::RuntimeClock::now());
    auto entry = m_pendingRequests.find(id);
    if (entry == m_pendingRequests.end())
        return StunTransactionPtr();
    StunTransactionPtr transaction = entry->second.transaction;
    ErasePending(entry);
    return transaction;
}

// The caller must hold m_mutex. An entry is due as soon as its expiry equals now.
void StunServer::DropExpired(const time_point& now)
{
    while (!m_expiries.empty() && m_expiries.begin()->first <= now)
    {
        auto entry = m_pendingRequests.find(m_expiries.begin()->second);
        // The expiry is compared as well as the id, so an old item cannot remove a newer request
        // stored under the same id.
        if (entry != m_pendingRequests.end() && entry->second.expiry == m_expiries.begin()->first)
            m_pendingRequests.erase(entry);
        m_expiries.erase(m_expiries.begin());
    }
}

void StunServer::ErasePending(std::map<StunTransactionId, PendingRequest>::iterator entry)
{
    // Several requests can share one expiry, so the id picks the right item among them.
    const auto items = m_expiries.equal_range(entry->second.expiry);
    for (auto item = items.first; item != items.second; ++item)
    {
        if (item->second == entry->first)
        {
            auto node = m_expiries.extract(item);
            if (m_spareExpiry.empty())
                m_spareExpiry = std::move(node);
            break;
        }
    }
    // This comes after the search, which still needs the entry's key and expiry. At most one spare
    // node of each map is kept; further ones are freed.
    auto node = m_pendingRequests.extract(entry);
    // A kept node holds no transaction.
    node.mapped().transaction.reset();
    if (m_sparePending.empty())
        m_sparePending = std::move(node);
}

void StunServer::ArmExpiryTimer()
{
    // Called with m_mutex held. An empty map leaves the timer unarmed until StorePending arms it
    // again.
    m_expiryTimerArmed = !m_expiries.empty();
    if (!m_expiryTimerArmed)
        return;
    m_expiryTimer->ExpiresAt(m_expiries.begin()->first);
    // The wait holds the server weakly, so a pending timer does not keep it alive.
    m_expiryTimer->AsyncWait(Utility::MakeWeakMethod(shared_from_this(), &StunServer::OnExpiryTimer));
}

void StunServer::OnExpiryTimer(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    Threading::ScopedLock lock(m_mutex);
    // The timer is not moved when a request is answered, so it can fire with nothing due. With
    // requests due at 40 s and 50 s and the first answered at 5 s, it fires at 40 s, drops nothing
    // and is armed for 50 s.
    DropExpired(IO::RuntimeClock::now());
    ArmExpiryTimer();
}

void StunServer::Complete(const StunTransactionPtr& transaction, const IStunMessagePtr& response)
{
    StunAttributeSerializerSoftware& software = *StunAttributeSerializerSoftware::Instance();
    // The serializer is a shared instance, so the value is set just before AddAttribute uses it.
    software.SetValue(GetSoftwareName());
    response->AddAttribute(software);
    // The response must be in the transaction before it travels down the layers, as the
    // transaction is all that SendResponse passes them.
    transaction->SetResponse(response);
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(transaction->GetTransportId().text + " Request: " + transaction->GetRequest()->ToString(m_vocabulary) +
            " " + response->ToString(m_vocabulary));
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
