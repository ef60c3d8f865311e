/*
 * Runs the challenge and retry exchange for requests of authenticated methods and passes others
 * straight through. SendRequest signs with stored credentials if it has some and files a record; a
 * 401 or 438 goes to HandleChallenge, which stores the new nonce and builds a retry for the lower
 * layer. Whichever transaction gets the final answer, ResolveFirst turns it back into the first
 * one before it goes up. Records last until OnTransactionRemoved, which ends the retries too. One
 * mutex guards the stored credentials, another the records, and neighbouring layers are called
 * with neither held.
 */
#include "Net/Stun/StunClientLongTermAuthenticator.h"

#include "Net/Stun/IStunAttributeSerializer.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunTransaction.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

constexpr std::uint32_t Unauthorized = 401;
constexpr std::uint32_t StaleNonce = 438;

// The old request's credentials are replaced, and FINGERPRINT, if a layer below adds
// one, is computed again over the new message.
bool IsLeftOutOfRetry(StunAttributeType type)
{
    return type == StunAttributeType::UserName || type == StunAttributeType::MessageIntegrity ||
           type == StunAttributeType::Realm || type == StunAttributeType::Nonce ||
           type == StunAttributeType::Fingerprint;
}

} // namespace

StunClientLongTermAuthenticator::TransactionInfo::TransactionInfo(const StunTransactionPtr& first)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_first(first)
{
}

void StunClientLongTermAuthenticator::TransactionInfo::AddRetry(const StunTransactionPtr& retry)
{
    Threading::ScopedLock lock(m_mutex);
    m_retries.push_back(retry);
}

std::vector<StunTransactionPtr> StunClientLongTermAuthenticator::TransactionInfo::GetRetries()
{
    Threading::ScopedLock lock(m_mutex);
    return m_retries;
}

// Retries that have ended stay in the list, so this counts retries made, not retries still out.
std::size_t StunClientLongTermAuthenticator::TransactionInfo::GetRetryCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_retries.size();
}

// The transactions mutex is the outer one: a TransactionInfo's own mutex is taken, and observers
// are added and removed, while it is held. The credentials mutex is not held together with it.
StunClientLongTermAuthenticator::StunClientLongTermAuthenticator(
    const IStunClientLongTermCredentialsManagerPtr& manager, const IStunVocabularyPtr& vocabulary)
    : m_credentialsMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_transactionsMutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(0))
    , m_manager(manager)
    , m_vocabulary(vocabulary)
{
    m_vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerMessageIntegrity>>());
    m_vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerNonce>>());
    m_vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerRealm>>());
    m_vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerUserName>>());
}

StunClientLongTermAuthenticator::~StunClientLongTermAuthenticator() = default;

// The value registered for the request's method and class decides. With anything but 2 the layer
// neither signs the request nor keeps a record of it.
bool StunClientLongTermAuthenticator::IsAuthenticated(const StunTransactionPtr& transaction) const
{
    const IStunMessagePtr& request = transaction->GetRequest();
    return m_vocabulary->GetMethodValue(request->GetMethod(), request->GetClass()) == 2;
}

// Uses the key held by the transaction itself, not the newest stored one, which another challenge
// may have replaced while this request was out. A transaction sent without credentials has no key,
// so its answer does not verify.
bool StunClientLongTermAuthenticator::ResponseVerifies(const StunTransactionPtr& transaction)
{
    const IStunCredentialsPtr& credentials = transaction->GetCredentials();
    return credentials &&
           StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(transaction->GetResponse(),
                                                                          credentials->GetKey());
}

// The shared pointer keeps the record usable after the lock is released, but the record may leave
// the map meanwhile. Code that adds a retry has to look again under the lock, as HandleChallenge
// does.
StunClientLongTermAuthenticator::TransactionInfoPtr
StunClientLongTermAuthenticator::FindInfo(const StunTransactionPtr& transaction)
{
    Threading::ScopedLock lock(m_transactionsMutex);
    const auto it = m_transactions.find(transaction);
    return it == m_transactions.end() ? TransactionInfoPtr() : it->second;
}

// Must be called without m_transactionsMutex: removing the retry leads to OnTransactionRemoved,
// which takes that lock. The first transaction receives the response before the retry is ended,
// and it is the only one the layer above knows.
StunTransactionPtr StunClientLongTermAuthenticator::ResolveFirst(const StunTransactionPtr& transaction,
                                                                 const TransactionInfoPtr& info)
{
    const StunTransactionPtr& first = info->GetFirst();
    if (first == transaction)
        return transaction;
    first->SetResponse(transaction->GetResponseTransportId(), transaction->GetResponse());
    // The retry is done with; the layers below drop their records of it.
    transaction->NotifyCompleted();
    transaction->NotifyRemoved();
    return first;
}

void StunClientLongTermAuthenticator::SendRequest(const StunTransactionPtr& transaction)
{
    const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer();
    if (!lowerLayer)
        return;
    if (IsAuthenticated(transaction))
    {
        // Say transport 1 was last given nonce A, and the same server later gave nonce B on
        // transport 2. A request on transport 1 still takes A, while one on a new transport 3 has
        // no entry of its own and takes B from the server's address.
        boost::shared_ptr<StunLongTermCredentialsAndNonce> credentials;
        const StunTransportId nonceTransport = m_manager->GetNonceTransport(transaction->GetTransportId());
        {
            Threading::ScopedLock lock(m_credentialsMutex);
            const auto own = m_transportCredentials.find(nonceTransport);
            if (own != m_transportCredentials.end())
                credentials = own->second;
            else
            {
                const auto it = m_serverCredentials.find(transaction->GetTransportId().remote.GetAddress());
                if (it != m_serverCredentials.end())
                    credentials = it->second;
            }
        }
        // With nothing stored the request goes out unsigned and the server's challenge supplies
        // realm and nonce. The credentials are also set on the transaction, because
        // ResponseVerifies and the refusal check in HandleChallenge read them from there.
        if (credentials)
        {
            transaction->SetCredentials(credentials);
            credentials->AddToMessage(transaction->GetRequest());
        }
        // Recorded before it goes down, so that its answer finds the record.
        Threading::ScopedLock lock(m_transactionsMutex);
        // The subscript makes an empty entry the first time, so a request sent again keeps its
        // record and the retries counted in it, and is not observed twice.
        TransactionInfoPtr& entry = m_transactions[transaction];
        if (!entry)
        {
            entry = boost::make_shared<TransactionInfo>(transaction);
            transaction->AddObserver(shared_from_this());
        }
    }
    lowerLayer->SendRequest(transaction);
}

void StunClientLongTermAuthenticator::OnTransactionSucceeded(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (!upperLayer)
        return;
    if (!IsAuthenticated(transaction))
    {
        upperLayer->OnTransactionSucceeded(transaction);
        return;
    }
    // An answer that does not verify is dropped without ending the transaction, so a properly
    // signed one that comes later can still be accepted.
    if (!ResponseVerifies(transaction))
        return;
    const TransactionInfoPtr info = FindInfo(transaction);
    upperLayer->OnTransactionSucceeded(info ? ResolveFirst(transaction, info) : transaction);
}

void StunClientLongTermAuthenticator::OnTransactionErrorResponse(const StunTransactionPtr& transaction)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (!upperLayer)
        return;
    if (!IsAuthenticated(transaction))
    {
        upperLayer->OnTransactionErrorResponse(transaction);
        return;
    }
    StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
    if (!transaction->GetResponse()->GetAttribute(errorCode))
        return;
    const std::uint32_t code = errorCode.GetErrorCode();

    // A request has its record from its send until its removal, a retry from when it
    // is made. An answer without one was on its way up while its transaction was
    // removed: nobody waits for it or for a retry made on it, so it makes nothing.
    const TransactionInfoPtr info = FindInfo(transaction);
    if (!info)
        return;

    if (code == Unauthorized || code == StaleNonce)
    {
        // Three outcomes: not handled drops the response and leaves the transaction open; handled
        // with a retry sends that retry; handled without one passes the challenge up as the error
        // response of the first transaction.
        const Challenge challenge = HandleChallenge(transaction, info, code == Unauthorized);
        if (!challenge.handled)
            return;
        if (challenge.retry)
        {
            // Sent directly below, not through SendRequest, which would look up credentials and
            // add them to the message a second time.
            if (const IStunClientLowerLayerPtr lowerLayer = GetLowerLayer())
                lowerLayer->SendRequest(challenge.retry);
            return;
        }
        upperLayer->OnTransactionErrorResponse(ResolveFirst(transaction, info));
        return;
    }
    // Any other code, 400 for instance, counts only when it is signed with the request's key;
    // otherwise it is dropped like an unverified success.
    if (ResponseVerifies(transaction))
        upperLayer->OnTransactionErrorResponse(ResolveFirst(transaction, info));
}

// The challenged transaction may itself be a retry: its request and credentials are the ones
// examined, while the retry count and the removal checks go by the first transaction.
StunClientLongTermAuthenticator::Challenge
StunClientLongTermAuthenticator::HandleChallenge(const StunTransactionPtr& transaction,
                                                 const TransactionInfoPtr& info, bool unauthorized)
{
    const IStunMessagePtr& response = transaction->GetResponse();
    StunAttributeSerializerRealm& realmAttribute = *StunAttributeSerializerRealm::Instance();
    StunAttributeSerializerNonce& nonceAttribute = *StunAttributeSerializerNonce::Instance();
    if (!response->GetAttribute(realmAttribute))
        return Challenge{false, StunTransactionPtr()};
    const std::string realm = realmAttribute.GetValue();
    if (!response->GetAttribute(nonceAttribute))
        return Challenge{false, StunTransactionPtr()};
    const std::string nonce = nonceAttribute.GetValue();

    // Without credentials for this realm no retry can be signed, so the challenge goes up as an
    // error.
    const IStunCredentialsPtr credentials = m_manager->GetCredentials(transaction->GetTransportId(), realm);
    if (!credentials)
        return Challenge{true, StunTransactionPtr()};

    if (unauthorized)
    {
        // The very credentials the server refused: asking again cannot help. The key
        // is not compared; a 438 always gets its retry.
        const auto sent = boost::dynamic_pointer_cast<StunLongTermCredentialsAndNonce>(transaction->GetCredentials());
        // A request signed with nonce n1 that gets a 401 naming the same realm, user and n1 goes
        // up as an error. If the 401 brings n2 instead, a retry is made. A request that was sent
        // unsigned has nothing to compare and goes on to its retry.
        if (sent && sent->GetRealm() == realm && sent->GetUserName() == credentials->GetUserName() &&
            sent->GetNonce() == nonce)
            return Challenge{true, StunTransactionPtr()};
    }

    // Gone when the request was removed while the challenge was on its way up.
    const TransactionInfoPtr firstInfo = FindInfo(info->GetFirst());
    if (!firstInfo)
        return Challenge{false, StunTransactionPtr()};
    // The first challenge finds a count of 0 and the fourth finds 3, so each still gets a retry;
    // the fifth finds 4 and goes up.
    if (firstInfo->GetRetryCount() >= MaxRetries)
        return Challenge{true, StunTransactionPtr()};

    // The challenged message is left as it is, because its transaction stays open and may be sent
    // again.
    const IStunMessagePtr request = CopyForRetry(transaction->GetRequest());
    if (!request)
        return Challenge{true, StunTransactionPtr()};

    const auto answer =
        boost::make_shared<StunLongTermCredentialsAndNonce>(realm, credentials->GetUserName(), credentials->GetKey(), nonce);
    {
        Threading::ScopedLock lock(m_credentialsMutex);
        // Stored before the retry has been answered, so that requests sent in the meantime sign
        // with the new nonce instead of drawing a challenge of their own.
        m_serverCredentials[transaction->GetTransportId().remote.GetAddress()] = answer;
        boost::shared_ptr<StunLongTermCredentialsAndNonce>& own = m_transportCredentials[transaction->GetTransportId()];
        if (!own)
        {
            // The order is that of the first challenge; a renewed nonce does not move its
            // transport. The 1025th transport pushes out the first, whose requests then fall back
            // on the entry for the server's address. The new id is at the back, so the one erased
            // is another, and the reference in own stays valid because erasing from a std::map
            // leaves other elements alone.
            m_transportOrder.push_back(transaction->GetTransportId());
            if (m_transportOrder.size() > MaxTransportNonces)
            {
                m_transportCredentials.erase(m_transportOrder.front());
                m_transportOrder.pop_front();
            }
        }
        own = answer;
    }
    answer->AddToMessage(request);

    const StunTransactionPtr retry = boost::make_shared<StunTransaction>(transaction->GetTransportId(), request);
    retry->SetCredentials(answer);
    {
        // Under the lock that the removal takes: the request may have been removed
        // since it was looked up, and its removal would never reach a retry that is
        // added after it.
        Threading::ScopedLock lock(m_transactionsMutex);
        if (m_transactions.find(info->GetFirst()) == m_transactions.end())
            return Challenge{false, StunTransactionPtr()};
        firstInfo->AddRetry(retry);
        // Points at the first transaction even when the one challenged was a retry, so a record
        // leads to the original request in one step.
        m_transactions[retry] = boost::make_shared<TransactionInfo>(info->GetFirst());
    }
    retry->AddObserver(shared_from_this());
    return Challenge{true, retry};
}

IStunMessagePtr StunClientLongTermAuthenticator::CopyForRetry(const IStunMessagePtr& request) const
{
    const IStunMessagePtr copy = CreateStunMessage(StunMessageClass::Request, request->GetMethod());
    for (const auto& attribute : request->GetAttributeList())
    {
        if (IsLeftOutOfRetry(attribute.first))
            continue;
        IStunAttributeSerializer* const serializer = m_vocabulary->GetAttributeSerializer(attribute.first);
        // One attribute that cannot be copied gives up the whole message, since a retry without it
        // would ask the server for something different. HandleChallenge then lets the challenge go
        // up.
        if (!serializer || !request->GetAttributeAt(attribute.second, *serializer))
            return IStunMessagePtr();
        copy->AddAttribute(*serializer);
    }
    return copy;
}

void StunClientLongTermAuthenticator::OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code)
{
    const IStunClientUpperLayerPtr upperLayer = GetUpperLayer();
    if (!upperLayer)
        return;
    // Transactions of methods that are not authenticated have no record, and their failures go
    // straight up.
    const TransactionInfoPtr info = FindInfo(transaction);
    if (info && info->GetFirst() != transaction)
    {
        // A retry that came to nothing; the first transaction keeps its own schedule
        // and ends on that.
        transaction->NotifyCompleted();
        transaction->NotifyRemoved();
        return;
    }
    upperLayer->OnTransactionFailed(transaction, code);
}

// Completion leaves the record in place; it is dropped on removal, when retries still out can be
// ended with it.
void StunClientLongTermAuthenticator::OnTransactionCompleted(const StunTransactionPtr&) {}

// Serves both kinds of transaction. A first one takes its retries with it; a retry's own record
// lists none, so only that record goes.
void StunClientLongTermAuthenticator::OnTransactionRemoved(const StunTransactionPtr& transaction)
{
    const IStunTransactionObserverPtr self = shared_from_this();
    Threading::ScopedLock lock(m_transactionsMutex);
    const auto it = m_transactions.find(transaction);
    if (it == m_transactions.end())
        return;
    // Held by a copy, since the erase below drops the map's reference while the retries are still
    // to be read.
    const TransactionInfoPtr info = it->second;
    m_transactions.erase(it);
    for (const StunTransactionPtr& retry : info->GetRetries())
    {
        m_transactions.erase(retry);
        // This layer stops observing before the notification, which would otherwise come back into
        // this method while the lock is held. Other observers are still told. A retry that ended
        // earlier is also in the list, and erasing it again does nothing.
        retry->RemoveObserver(self);
        retry->NotifyRemoved();
    }
}

// A request with two retries still out counts as 3.
std::size_t StunClientLongTermAuthenticator::GetTransactionCount()
{
    Threading::ScopedLock lock(m_transactionsMutex);
    return m_transactions.size();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
