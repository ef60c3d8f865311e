/*
 * Offers the sending of requests and answers without a send handler: the caller names the target
 * and content, and the order of sending is the queue's concern. The four request forms are
 * shorthands that meet in one virtual method, differing only in which time-outs and handlers they
 * fill in and which they leave at zero or empty. Answers take the id of the request they belong
 * to, while a request returns a new id that the caller can keep to match against later answers.
 */
#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Dispatch/EndpointHandlerTypes.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "IO/Chrono.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Utility {
// The declaration is enough here because content is only passed on by reference.
class ISerializable;
}
namespace Endpoint {

// One user's first-in, first-out queue of edge messages over the transaction
// manager: one message in flight at a time, a request's id at once, its content
// taken when it is queued, its time-outs started when it is handed over.
class IQueuedEndpointMessageSender : private boost::noncopyable
{
public:
    typedef Chrono::steady_clock::duration Duration;

    virtual ~IQueuedEndpointMessageSender() = default;

    // Both time-outs are zero and the handlers are empty, so the caller learns the id and nothing
    // more about how the request ends.
    EndpointMessageId AsyncSendRequest(const EndpointAddress& to, const std::string& topic, const std::string& subtopic,
                                       const Utility::ISerializable& content)
    {
        return AsyncSendRequestImpl(to, topic, subtopic, content, EndpointErrorHandler(), Duration(0),
                                    EndpointAcknowledgementHandler(), Duration(0), EndpointResultHandler());
    }
    // The zero result time-out means that no result is awaited. The error handler stands before
    // the time-outs because it serves the whole request, not one of its stages.
    EndpointMessageId AsyncSendRequestExpectingAcknowledgement(const EndpointAddress& to, const std::string& topic,
                                                               const std::string& subtopic,
                                                               const Utility::ISerializable& content,
                                                               const EndpointErrorHandler& errorHandler,
                                                               const Duration& acknowledgementTimeout,
                                                               const EndpointAcknowledgementHandler& acknowledgementHandler)
    {
        return AsyncSendRequestImpl(to, topic, subtopic, content, errorHandler, acknowledgementTimeout,
                                    acknowledgementHandler, Duration(0), EndpointResultHandler());
    }
    // No acknowledgement is asked for, as its time-out is zero. The result time-out has to be
    // positive for a result to be awaited: the value is passed on unchecked, so a zero here gives
    // the same time-outs as AsyncSendRequest.
    EndpointMessageId AsyncSendRequestExpectingResult(const EndpointAddress& to, const std::string& topic,
                                                      const std::string& subtopic,
                                                      const Utility::ISerializable& content,
                                                      const EndpointErrorHandler& errorHandler,
                                                      const Duration& resultTimeout,
                                                      const EndpointResultHandler& resultHandler)
    {
        return AsyncSendRequestImpl(to, topic, subtopic, content, errorHandler, Duration(0),
                                    EndpointAcknowledgementHandler(), resultTimeout, resultHandler);
    }
    // The full form, with nothing filled in. The two time-outs are separate values, for example 2
    // seconds for the acknowledgement and 30 seconds for the result.
    EndpointMessageId AsyncSendRequestExpectingAcknowledgementAndResult(
        const EndpointAddress& to, const std::string& topic, const std::string& subtopic,
        const Utility::ISerializable& content, const EndpointErrorHandler& errorHandler,
        const Duration& acknowledgementTimeout, const EndpointAcknowledgementHandler& acknowledgementHandler,
        const Duration& resultTimeout, const EndpointResultHandler& resultHandler)
    {
        return AsyncSendRequestImpl(to, topic, subtopic, content, errorHandler, acknowledgementTimeout,
                                    acknowledgementHandler, resultTimeout, resultHandler);
    }
    // The address and id come from the request being answered; no new id is made, so nothing is
    // returned.
    void AsyncSendAcknowledgement(const EndpointAddress& to, const EndpointMessageId& id)
    {
        AsyncSendAcknowledgementImpl(to, id);
    }
    void AsyncSendError(const EndpointAddress& to, const EndpointMessageId& id, const boost::system::error_code& error)
    {
        AsyncSendErrorImpl(to, id, error);
    }
    // As with a request, the content need only stay valid during this call.
    void AsyncSendResult(const EndpointAddress& to, const EndpointMessageId& id, const Utility::ISerializable& content)
    {
        AsyncSendResultImpl(to, id, content);
    }

protected:
    // The one entry point behind all four request forms. An implementation tells them apart by the
    // time-outs alone, so it must accept empty handlers wherever the matching time-out is zero,
    // and an empty error handler as well.
    virtual EndpointMessageId AsyncSendRequestImpl(const EndpointAddress& to, const std::string& topic,
                                                   const std::string& subtopic, const Utility::ISerializable& content,
                                                   const EndpointErrorHandler& errorHandler,
                                                   const Duration& acknowledgementTimeout,
                                                   const EndpointAcknowledgementHandler& acknowledgementHandler,
                                                   const Duration& resultTimeout,
                                                   const EndpointResultHandler& resultHandler) = 0;
    virtual void AsyncSendAcknowledgementImpl(const EndpointAddress& to, const EndpointMessageId& id) = 0;
    virtual void AsyncSendErrorImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                    const boost::system::error_code& error) = 0;
    virtual void AsyncSendResultImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                     const Utility::ISerializable& content) = 0;
};

typedef boost::shared_ptr<IQueuedEndpointMessageSender> IQueuedEndpointMessageSenderPtr;

} // namespace Endpoint
} // namespace Tavrin
