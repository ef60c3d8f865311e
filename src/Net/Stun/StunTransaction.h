#pragma once

#include "Net/Stun/IStunCredentials.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunTransactionObserver.h"
#include "Net/Stun/StunMessageMethod.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// One STUN exchange as it travels through a layer stack: its transport, the request
// (or indication), later the response and the credentials a layer used. Fields but
// the observer list are handed from layer to layer and not locked.
class StunTransaction : public boost::enable_shared_from_this<StunTransaction>
{
public:
    StunTransaction(const StunTransportId& transportId, const IStunMessagePtr& request);

    const StunTransportId& GetTransportId() const { return m_transportId; }
    const IStunMessagePtr& GetRequest() const { return m_request; }
    const StunTransportId& GetResponseTransportId() const { return m_responseTransportId; }
    const IStunMessagePtr& GetResponse() const { return m_response; }
    const IStunCredentialsPtr& GetCredentials() const { return m_credentials; }
    StunMessageMethod GetMethod() const { return m_request->GetMethod(); }

    void SetResponse(const IStunMessagePtr& response) { m_response = response; }
    void SetResponse(const StunTransportId& transportId, const IStunMessagePtr& response);
    void SetCredentials(const IStunCredentialsPtr& credentials) { m_credentials = credentials; }

    void AddObserver(const IStunTransactionObserverPtr& observer);
    void RemoveObserver(const IStunTransactionObserverPtr& observer);
    // Once only: the exchange ended with a response.
    void NotifyCompleted();
    // On every call: the transaction is being dropped.
    void NotifyRemoved();

private:
    std::vector<boost::weak_ptr<IStunTransactionObserver>> CopyObservers();

    Utility::HierarchicalMutex m_mutex;
    const StunTransportId m_transportId;
    const IStunMessagePtr m_request;
    StunTransportId m_responseTransportId;
    IStunMessagePtr m_response;
    IStunCredentialsPtr m_credentials;
    std::vector<boost::weak_ptr<IStunTransactionObserver>> m_observers;
    bool m_completed;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
