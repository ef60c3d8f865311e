/*
 * Defines how requests are sent and their outcomes followed, and how requests from others are
 * answered. The four public request forms fill in the unused time-outs with zero and the unused
 * handlers with empty ones, then call one virtual method, so what a message becomes on the wire
 * follows from the two durations. The send handler covers the first step, getting the message out;
 * the error, acknowledgement and result handlers cover what comes after. The three kinds of answer
 * carry the id of the request they answer and have a send handler only, since nothing is expected
 * back for them.
 */
#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Dispatch/EndpointHandlerTypes.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "IO/Chrono.h"

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Utility {
// Content is only passed on by reference, so this header does not need the full type.
class ISerializable;
}
namespace Endpoint {

// Requests as transactions: each gets an id (the caller's or a new unpredictable
// one), and the handlers named hear how it ends. A request asks for an
// acknowledgement exactly when its acknowledgement time-out is positive and goes out
// as a Request exactly when its result time-out is positive, otherwise as a
// Notification. Answers are taken only from the address the request went to (or
// from the edge service itself). Also sends the acknowledgement, result and error
// answers to other endpoints' requests. Never reports inline: send handlers are
// posted, the other handlers run one at a time on the sender's work queue.
class ITransactionalEndpointMessageSender : private boost::noncopyable
{
public:
    // A steady clock's durations: a change of the system's wall clock does not stretch or shorten
    // a time-out.
    typedef Chrono::steady_clock::duration Duration;

    virtual ~ITransactionalEndpointMessageSender() = default;

    // With both time-outs zero this goes out as a Notification that asks for no acknowledgement.
    // The send handler is then the only one given, and a later error answer has no handler to go
    // to.
    EndpointMessageId AsyncSendRequest(const EndpointAddress& to, const boost::optional<EndpointMessageId>& id,
                                       const std::string& topic, const std::string& subtopic,
                                       const Utility::ISerializable& content, const EndpointSendHandler& sendHandler)
    {
        return AsyncSendRequestImpl(to, id, topic, subtopic, content, sendHandler, EndpointErrorHandler(), Duration(0),
                                    EndpointAcknowledgementHandler(), Duration(0), EndpointResultHandler());
    }
    // Still a Notification, because the result time-out is zero, but one that asks for an
    // acknowledgement if its time-out is positive. With 5 seconds and 0, for example, the message
    // asks for an acknowledgement and no result.
    EndpointMessageId AsyncSendRequestExpectingAcknowledgement(
        const EndpointAddress& to, const boost::optional<EndpointMessageId>& id, const std::string& topic,
        const std::string& subtopic, const Utility::ISerializable& content, const EndpointSendHandler& sendHandler,
        const EndpointErrorHandler& errorHandler, const Duration& acknowledgementTimeout,
        const EndpointAcknowledgementHandler& acknowledgementHandler)
    {
        return AsyncSendRequestImpl(to, id, topic, subtopic, content, sendHandler, errorHandler, acknowledgementTimeout,
                                    acknowledgementHandler, Duration(0), EndpointResultHandler());
    }
    // Goes out as a Request if the result time-out is positive, without asking for an
    // acknowledgement. The name alone does not decide this: a zero result time-out makes it a
    // Notification even though a result handler was given.
    EndpointMessageId AsyncSendRequestExpectingResult(const EndpointAddress& to,
                                                      const boost::optional<EndpointMessageId>& id,
                                                      const std::string& topic, const std::string& subtopic,
                                                      const Utility::ISerializable& content,
                                                      const EndpointSendHandler& sendHandler,
                                                      const EndpointErrorHandler& errorHandler,
                                                      const Duration& resultTimeout,
                                                      const EndpointResultHandler& resultHandler)
    {
        return AsyncSendRequestImpl(to, id, topic, subtopic, content, sendHandler, errorHandler, Duration(0),
                                    EndpointAcknowledgementHandler(), resultTimeout, resultHandler);
    }
    // Passes everything through, so it can express the other three forms too: a caller that holds
    // time-outs of unknown value can use it for all cases, with zero and an empty handler for what
    // it does not await.
    EndpointMessageId AsyncSendRequestExpectingAcknowledgementAndResult(
        const EndpointAddress& to, const boost::optional<EndpointMessageId>& id, const std::string& topic,
        const std::string& subtopic, const Utility::ISerializable& content, const EndpointSendHandler& sendHandler,
        const EndpointErrorHandler& errorHandler, const Duration& acknowledgementTimeout,
        const EndpointAcknowledgementHandler& acknowledgementHandler, const Duration& resultTimeout,
        const EndpointResultHandler& resultHandler)
    {
        return AsyncSendRequestImpl(to, id, topic, subtopic, content, sendHandler, errorHandler, acknowledgementTimeout,
                                    acknowledgementHandler, resultTimeout, resultHandler);
    }

    // The id is that of the request received, not a new one; the other endpoint needs it to find
    // its own transaction. The address should be the request's sender, as answers from or to
    // elsewhere do not match.
    void AsyncSendAcknowledgement(const EndpointAddress& to, const EndpointMessageId& id,
                                  const EndpointSendHandler& sendHandler)
    {
        AsyncSendAcknowledgementImpl(to, id, sendHandler);
    }
    // Answers a request with a failure. The error argument is the content of the answer, whereas a
    // failure to send that answer is reported to the send handler.
    void AsyncSendError(const EndpointAddress& to, const EndpointMessageId& id, const boost::system::error_code& error,
                        const EndpointSendHandler& sendHandler)
    {
        AsyncSendErrorImpl(to, id, error, sendHandler);
    }
    // Answers a request with its result, under the request's own id.
    void AsyncSendResult(const EndpointAddress& to, const EndpointMessageId& id, const Utility::ISerializable& content,
                         const EndpointSendHandler& sendHandler)
    {
        AsyncSendResultImpl(to, id, content, sendHandler);
    }

    // A new id from the cryptographic generator.
    virtual EndpointMessageId GenerateMessageId() = 0;

protected:
    // Carries the rules on time-outs for all request forms. It returns the id in use, which equals
    // the given one when there is one; an implementation has to cope with empty handlers, since
    // the shorter forms pass them.
    virtual EndpointMessageId AsyncSendRequestImpl(
        const EndpointAddress& to, const boost::optional<EndpointMessageId>& id, const std::string& topic,
        const std::string& subtopic, const Utility::ISerializable& content, const EndpointSendHandler& sendHandler,
        const EndpointErrorHandler& errorHandler, const Duration& acknowledgementTimeout,
        const EndpointAcknowledgementHandler& acknowledgementHandler, const Duration& resultTimeout,
        const EndpointResultHandler& resultHandler) = 0;
    virtual void AsyncSendAcknowledgementImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                              const EndpointSendHandler& sendHandler) = 0;
    virtual void AsyncSendErrorImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                    const boost::system::error_code& error, const EndpointSendHandler& sendHandler) = 0;
    virtual void AsyncSendResultImpl(const EndpointAddress& to, const EndpointMessageId& id,
                                     const Utility::ISerializable& content, const EndpointSendHandler& sendHandler) = 0;
};

typedef boost::shared_ptr<ITransactionalEndpointMessageSender> ITransactionalEndpointMessageSenderPtr;

} // namespace Endpoint
} // namespace Tavrin
