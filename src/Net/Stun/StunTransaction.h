#pragma once

#include "Net/Stun/IStunCredentials.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunTransactionObserver.h"
#include "Net/Stun/StunMessageMethod.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/container/small_vector.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// One exchange as it travels through a layer stack. Only the observer list is locked:
// the other fields are written by one layer at a time. Made with make_shared.
class StunTransaction : public boost::enable_shared_from_this<StunTransaction>
{
public:
    StunTransaction(const StunTransportId& transportId, const IStunMessagePtr& request);

    const StunTransportId& GetTransportId() const { return m_transportId; }
    const IStunMessagePtr& GetRequest() const { return m_request; }
    // The request's own transport until a response came on another.
    const StunTransportId& GetResponseTransportId() const
    {
        return m_responseTransportId ? *m_responseTransportId : m_transportId;
    }
    const IStunMessagePtr& GetResponse() const { return m_response; }
    const IStunCredentialsPtr& GetCredentials() const { return m_credentials; }
    StunMessageMethod GetMethod() const { return m_request->GetMethod(); }

    // The server stack answers on the request's transport.
    void SetResponse(const IStunMessagePtr& response) { m_response = response; }
    void SetResponse(const StunTransportId& transportId, const IStunMessagePtr& response);
    void SetCredentials(const IStunCredentialsPtr& credentials) { m_credentials = credentials; }

    void AddObserver(const IStunTransactionObserverPtr& observer);
    // The first entry that still refers to this observer.
    void RemoveObserver(const IStunTransactionObserverPtr& observer);

    // Once per transaction; the observers are called without the lock held, so they
    // may add or remove observers.
    void NotifyCompleted();
    // On every call.
    void NotifyRemoved();

private:
    // A client request has two observers (the transaction manager and the
    // retransmitter): they and the copies taken to notify them stay inline.
    typedef boost::container::small_vector<boost::weak_ptr<IStunTransactionObserver>, 2> Observers;

    Observers CopyObservers();

    Utility::HierarchicalMutex m_mutex;
    StunTransportId m_transportId;
    IStunMessagePtr m_request;
    // Set only for a response from elsewhere than the request's transport: a copy
    // of the id (and of its text) per transaction is otherwise not needed.
    boost::optional<StunTransportId> m_responseTransportId;
    IStunMessagePtr m_response;
    IStunCredentialsPtr m_credentials;
    Observers m_observers;
    bool m_completed;
};

typedef boost::shared_ptr<StunTransaction> StunTransactionPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
