#pragma once

#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/IOurEndpointAddressManager.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/optional.hpp>

#include <map>
#include <string>
#include <utility>

namespace Tavrin {
namespace Endpoint {

// A lookup that reaches a registration whose owner has gone drops it and goes on to
// the next less specific level. Predicates run under the registry's mutex
// (EndpointLockLevel(0)): they may take only lower locks and must not call back.
class EndpointMessageHandlerRegistry : public IEndpointMessageHandlerRegistry
{
public:
    explicit EndpointMessageHandlerRegistry(const IOurEndpointAddressManagerPtr& ourAddressManager);
    ~EndpointMessageHandlerRegistry() override;

private:
    struct RequestEntry
    {
        EndpointRequestHandler handler;
        EndpointSenderPredicate predicate;
    };

    RequestFunction GetRequestHandlerImpl(const EndpointRequestMessagePtr& request) override;
    AcknowledgementFunction GetAcknowledgementHandlerImpl(const EndpointAcknowledgementMessagePtr& message) override;
    ResultFunction GetResultHandlerImpl(const EndpointResultMessagePtr& message) override;
    ErrorFunction GetErrorHandlerImpl(const EndpointErrorMessagePtr& message) override;
    void SetRequestHandlerImpl(Level level, const std::string& topic, const std::string& subtopic,
                               const EndpointSenderPredicate& predicate, const EndpointRequestHandler& handler) override;
    void SetAcknowledgementHandlerImpl(const EndpointAcknowledgementHandler& handler) override;
    void SetResultHandlerImpl(const EndpointResultHandler& handler) override;
    void SetErrorHandlerImpl(const EndpointErrorHandler& handler) override;

    // The entry's callable, or empty; clears an entry whose owner has gone (returns
    // true then) and refuses a sender its predicate refuses.
    RequestFunction TryEntry(RequestEntry& entry, const EndpointAddress& from, bool& gone);
    template <typename Handler>
    typename Handler::Function LockSlot(boost::optional<Handler>& slot);

    Utility::HierarchicalMutex m_mutex;
    const IOurEndpointAddressManagerPtr m_ourAddressManager;
    std::map<std::pair<std::string, std::string>, RequestEntry> m_pairs;
    std::map<std::string, RequestEntry> m_topics;
    boost::optional<RequestEntry> m_default;
    boost::optional<EndpointAcknowledgementHandler> m_acknowledgement;
    boost::optional<EndpointResultHandler> m_result;
    boost::optional<EndpointErrorHandler> m_error;
};

} // namespace Endpoint
} // namespace Tavrin
