/*
 * Keeps one receive open on the receiver and passes each incoming message to the function the
 * registry finds for it. Every callback first clears the pending flag, then handles its message,
 * then asks for the next receive, so messages are handled before this object requests more.
 * Requests can also cause replies through the sender: an acknowledgement, or an error when there
 * is no handler or the handler throws. The mutex guards just the started and pending flags and is
 * not held while handlers run.
 */
#include "Endpoint/Dispatch/EndpointIncomingMessageProcessor.h"

#include "Endpoint/Wire/EdgeErrorCode.h"
#include "Endpoint/Wire/EndpointErrorTranslator.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <exception>

namespace Tavrin {
namespace Endpoint {

namespace {

const char* const kPrefix = "[EndpointIncomingMessageProcessor] ";

// The pointer is null when what was caught is not a std::exception and has no text to log.
void LogError(const std::string& text, const std::exception* e)
{
    const Utility::LogAt log{Utility::LogLevel::Error};
    if (e != nullptr)
        log(*e, kPrefix + text);
    else
        log(kPrefix + text);
}

} // namespace

boost::shared_ptr<EndpointIncomingMessageProcessor> EndpointIncomingMessageProcessor::Create(
    const IEndpointMessageReceiverPtr& receiver, const ITransactionalEndpointMessageSenderPtr& sender,
    const IEndpointMessageHandlerRegistryPtr& registry)
{
    return boost::shared_ptr<EndpointIncomingMessageProcessor>(
        new EndpointIncomingMessageProcessor(receiver, sender, registry));
}

EndpointIncomingMessageProcessor::EndpointIncomingMessageProcessor(const IEndpointMessageReceiverPtr& receiver,
                                                                   const ITransactionalEndpointMessageSenderPtr& sender,
                                                                   const IEndpointMessageHandlerRegistryPtr& registry)
    : m_receiver(receiver)
    , m_sender(sender)
    , m_registry(registry)
    , m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(600))
    , m_started(false)
    , m_receivePending(false)
{
}

EndpointIncomingMessageProcessor::~EndpointIncomingMessageProcessor() = default;

void EndpointIncomingMessageProcessor::Start()
{
    Threading::ScopedLock lock(m_mutex);
    m_started = true;
    // If a receive from before a Stop is still pending, this starts no second one; the pending
    // receive then serves the new start.
    StartReceive();
}

// Does not cancel a pending receive: a message that still arrives is dispatched as usual, but its
// completion asks for no further one.
void EndpointIncomingMessageProcessor::Stop()
{
    Threading::ScopedLock lock(m_mutex);
    m_started = false;
}

// The caller holds the mutex. The pending flag keeps to one receive at a time, which a receiver
// such as EndpointMessageReceiver demands by answering a second with EALREADY.
void EndpointIncomingMessageProcessor::StartReceive()
{
    if (!m_started || m_receivePending)
        return;
    m_receivePending = true;
    // Called with the mutex held, while the callbacks lock it too, so the receiver has to complete
    // later and not inside this call.
    m_receiver->AsyncReceive(shared_from_this());
}

// Gives up the lock before the message is handled, so a handler may call Start or Stop. If Start
// opens the next receive in that gap, EndCompletion finds the flag set and does nothing.
void EndpointIncomingMessageProcessor::BeginCompletion()
{
    Threading::ScopedLock lock(m_mutex);
    m_receivePending = false;
}

void EndpointIncomingMessageProcessor::EndCompletion()
{
    Threading::ScopedLock lock(m_mutex);
    StartReceive();
}

// The send handler holds this object weakly, so a reply still being sent does not keep the
// processor alive.
EndpointSendHandler EndpointIncomingMessageProcessor::SendHandler()
{
    return EndpointSendHandler::Create(shared_from_this(), &EndpointIncomingMessageProcessor::OnSent);
}

// The outcome of sending a reply is ignored: a failed acknowledgement or error is not repeated
// here.
void EndpointIncomingMessageProcessor::OnSent(const EndpointMessageId&, const boost::system::error_code&)
{
}

void EndpointIncomingMessageProcessor::HandleRequestMessageImpl(const EndpointRequestMessagePtr& message)
{
    BeginCompletion();
    Dispatch(message);
    EndCompletion();
}

void EndpointIncomingMessageProcessor::Dispatch(const EndpointRequestMessagePtr& message)
{
    // A plain notification that wants no acknowledgement gets no reply at all, not even an error
    // when it cannot be handled.
    const bool answerAwaited = message->GetRequiresAcknowledgement() || message->IsRequest();
    const IEndpointMessageHandlerRegistry::RequestFunction handler = m_registry->GetRequestHandler(message);
    if (!handler)
    {
        // The lookup comes before the acknowledgement, so a message nobody handles is answered
        // with the error alone.
        if (answerAwaited)
            m_sender->AsyncSendError(message->GetFrom(), message->GetId(),
                                     MakeEdgeErrorCode(EdgeErrorCode::ServiceUnavailable), SendHandler());
        return;
    }
    // Sent before the handler runs, so it confirms that the message arrived and has a handler, not
    // that handling succeeded. If the handler then throws, the sender gets an error after the
    // acknowledgement.
    if (message->GetRequiresAcknowledgement())
        m_sender->AsyncSendAcknowledgement(message->GetFrom(), message->GetId(), SendHandler());
    // Whatever a handler throws must not end receiving for the whole endpoint.
    bool failed = false;
    try
    {
        handler(message->GetFrom(), message->GetId(), message->GetTopic(), message->GetSubtopic(), message->GetContent());
    }
    catch (const Utility::SerializationException& e)
    {
        // This catch must stay ahead of the one for std::exception, which would otherwise take the
        // exception and log the more general text.
        failed = true;
        LogError("Request content deserialization failed", &e);
    }
    catch (const std::exception& e)
    {
        failed = true;
        LogError("Request handler failed", &e);
    }
    catch (...)
    {
        failed = true;
        LogError("Request handler failed with an unknown exception", nullptr);
    }
    // Sent after the catch blocks, so all three kinds of failure give the same BadRequest reply.
    if (failed && answerAwaited)
        m_sender->AsyncSendError(message->GetFrom(), message->GetId(), MakeEdgeErrorCode(EdgeErrorCode::BadRequest),
                                 SendHandler());
}

void EndpointIncomingMessageProcessor::HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message)
{
    BeginCompletion();
    // Without a registered handler the acknowledgement is dropped, and receiving goes on.
    if (const IEndpointMessageHandlerRegistry::AcknowledgementFunction handler =
            m_registry->GetAcknowledgementHandler(message))
        handler(message->GetFrom(), message->GetId());
    EndCompletion();
}

void EndpointIncomingMessageProcessor::HandleResultMessageImpl(const EndpointResultMessagePtr& message)
{
    BeginCompletion();
    if (const IEndpointMessageHandlerRegistry::ResultFunction handler = m_registry->GetResultHandler(message))
    {
        // A failure here is only logged: a result is itself a reply, so nothing is sent back for
        // it.
        try
        {
            handler(message->GetFrom(), message->GetId(), message->GetContent());
        }
        catch (const Utility::SerializationException& e)
        {
            LogError("Result content deserialization failed", &e);
        }
        catch (const std::exception& e)
        {
            LogError("Result handler failed", &e);
        }
        catch (...)
        {
            LogError("Result handler failed with an unknown exception", nullptr);
        }
    }
    EndCompletion();
}

void EndpointIncomingMessageProcessor::HandleErrorMessageImpl(const EndpointErrorMessagePtr& message)
{
    BeginCompletion();
    // The handler gets a single error_code, translated from the category, code and description of
    // the message; without a handler no translation is made.
    if (const IEndpointMessageHandlerRegistry::ErrorFunction handler = m_registry->GetErrorHandler(message))
        handler(message->GetFrom(), message->GetId(),
                EndpointErrorTranslator::Instance()->ToErrorCode(message->GetCategory(), message->GetCode(),
                                                                 message->GetDescription()));
    EndCompletion();
}

// The error's value is not examined: while started, any failed receive is simply followed by a new
// one.
void EndpointIncomingMessageProcessor::HandleReceiveErrorImpl(const boost::system::error_code&)
{
    BeginCompletion();
    EndCompletion();
}

} // namespace Endpoint
} // namespace Tavrin
