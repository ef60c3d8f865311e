/*
 * Sorts incoming calls by kind into five public lists that a test reads directly, and answers none
 * of them. Order is kept within a list but not between lists, so it cannot tell whether a result
 * came before an error. There is no locking: read the lists when no call can be running on another
 * thread.
 */
#pragma once

// An IEndpointMessageHandler that records what it is given, in order.

#include "Endpoint/Dispatch/IEndpointMessageHandler.h"

#include <boost/system/error_code.hpp>

#include <vector>

namespace Tavrin {
namespace Testing {

class RecordingMessageHandler : public Endpoint::IEndpointMessageHandler
{
public:
    std::vector<Endpoint::EndpointRequestMessagePtr> requests;
    std::vector<Endpoint::EndpointAcknowledgementMessagePtr> acknowledgements;
    std::vector<Endpoint::EndpointResultMessagePtr> results;
    std::vector<Endpoint::EndpointErrorMessagePtr> errors;
    std::vector<boost::system::error_code> receiveErrors;

    // Sums all five lists, so one check rules out strays: requests.size() and Calls() both 1 mean
    // that the request was all that came.
    std::size_t Calls() const
    {
        return requests.size() + acknowledgements.size() + results.size() + errors.size() + receiveErrors.size();
    }

private:
    void HandleRequestMessageImpl(const Endpoint::EndpointRequestMessagePtr& message) override
    {
        requests.push_back(message);
    }
    void HandleAcknowledgementMessageImpl(const Endpoint::EndpointAcknowledgementMessagePtr& message) override
    {
        acknowledgements.push_back(message);
    }
    void HandleResultMessageImpl(const Endpoint::EndpointResultMessagePtr& message) override
    {
        results.push_back(message);
    }
    void HandleErrorMessageImpl(const Endpoint::EndpointErrorMessagePtr& message) override
    {
        errors.push_back(message);
    }
    // Each report adds an entry, repeated codes included, and counts in Calls() like a message.
    void HandleReceiveErrorImpl(const boost::system::error_code& error) override { receiveErrors.push_back(error); }
};

} // namespace Testing
} // namespace Tavrin
