#pragma once

#include "Net/Stun/IStunClientLongTermCredentialsManager.h"
#include "Net/Stun/IStunTransactionObserver.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunClientLayerBase.h"
#include "Net/Stun/StunLongTermCredentialsAndNonce.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// Answers the 401 and 438 challenges to requests of methods marked 2 with a retry
// that carries REALM, USERNAME, NONCE and MESSAGE-INTEGRITY, and signs later requests
// from their first send: with the nonce last given on their transport (or on the one
// the credentials manager names for it), since a server keeps a nonce per session,
// else with the one last given by the same server address. The layers above only ever see
// the transaction they sent: a retry's answer comes up as that transaction's answer,
// and only when it is signed with the key the request carried. Made with make_shared.
class StunClientLongTermAuthenticator : public StunClientLayerBase,
                                        public IStunTransactionObserver,
                                        public boost::enable_shared_from_this<StunClientLongTermAuthenticator>
{
public:
    // Retries made for one request from above, whatever answered them. A server that
    // keeps challenging with fresh nonces (or a realm whose key it never accepts) would
    // otherwise be retried for as long as it answers; past the bound its challenge
    // goes up as the request's error response.
    static constexpr std::size_t MaxRetries = 4;
    // Transports whose own nonce is kept; past it the oldest goes.
    static constexpr std::size_t MaxTransportNonces = 1024;

    StunClientLongTermAuthenticator(const IStunClientLongTermCredentialsManagerPtr& manager,
                                    const IStunVocabularyPtr& vocabulary);
    ~StunClientLongTermAuthenticator() override;

    void OnTransactionSucceeded(const StunTransactionPtr& transaction) override;
    void OnTransactionErrorResponse(const StunTransactionPtr& transaction) override;
    void OnTransactionFailed(const StunTransactionPtr& transaction, StunFailureCode code) override;
    void SendRequest(const StunTransactionPtr& transaction) override;
    void OnTransactionCompleted(const StunTransactionPtr& transaction) override;
    void OnTransactionRemoved(const StunTransactionPtr& transaction) override;

    // Transactions, first ones and retries, the layer keeps a record of.
    std::size_t GetTransactionCount();

private:
    // A request from above of an authenticated method, from its send until its
    // removal, and the retries made for it, in order. A retry's own info names the
    // same first transaction and has no retries.
    class TransactionInfo
    {
    public:
        explicit TransactionInfo(const StunTransactionPtr& first);

        const StunTransactionPtr& GetFirst() const { return m_first; }
        void AddRetry(const StunTransactionPtr& retry);
        std::vector<StunTransactionPtr> GetRetries();
        std::size_t GetRetryCount();

    private:
        Utility::HierarchicalMutex m_mutex;
        const StunTransactionPtr m_first;
        std::vector<StunTransactionPtr> m_retries;
    };
    typedef boost::shared_ptr<TransactionInfo> TransactionInfoPtr;

    struct Challenge
    {
        bool handled;
        StunTransactionPtr retry;
    };

    bool IsAuthenticated(const StunTransactionPtr& transaction) const;
    static bool ResponseVerifies(const StunTransactionPtr& transaction);
    TransactionInfoPtr FindInfo(const StunTransactionPtr& transaction);
    static StunTransactionPtr ResolveFirst(const StunTransactionPtr& transaction, const TransactionInfoPtr& info);
    Challenge HandleChallenge(const StunTransactionPtr& transaction, const TransactionInfoPtr& info,
                              bool unauthorized);
    // The request's attributes but the authentication ones and FINGERPRINT, under a
    // fresh transaction id; null when one of them cannot be copied.
    IStunMessagePtr CopyForRetry(const IStunMessagePtr& request) const;

    Utility::HierarchicalMutex m_credentialsMutex;
    Utility::HierarchicalMutex m_transactionsMutex;
    std::map<StunAddress, boost::shared_ptr<StunLongTermCredentialsAndNonce>> m_serverCredentials;
    std::map<StunTransportId, boost::shared_ptr<StunLongTermCredentialsAndNonce>> m_transportCredentials;
    std::deque<StunTransportId> m_transportOrder;
    std::map<StunTransactionPtr, TransactionInfoPtr> m_transactions;
    IStunClientLongTermCredentialsManagerPtr m_manager;
    IStunVocabularyPtr m_vocabulary;
};

typedef boost::shared_ptr<StunClientLongTermAuthenticator> StunClientLongTermAuthenticatorPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
