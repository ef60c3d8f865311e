/*
 * Joins a frame reader and a frame writer to one message channel and passes each operation on to
 * the part that carries it out. The channel is wrapped once, and reader, writer, shut-down, close
 * and abort all work on that same wrapper. An operation holds the connection's mutex just for the
 * hand-over; where the caller gave a handler, the outcome is reported through it.
 */
#include "Endpoint/Connection/EndpointConnection.h"

#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {

namespace {

// Calls the caller's shut-down handler while the connection still exists.
struct ShutdownCompletion
{
    IO::Channels::SimpleHandler handler;
    void operator()(EndpointConnection*, const boost::system::error_code& error) const
    {
        // A caller that wants no report may pass an empty handler, so it is tested before the
        // call.
        if (handler)
            handler(error);
    }
};

} // namespace

boost::shared_ptr<EndpointConnection> EndpointConnection::Create(const IO::Channels::IMessageChannelPtr& channel)
{
    // The constructor is private, so boost::make_shared cannot reach it. Shared ownership is
    // required because AsyncShutdownImpl calls shared_from_this().
    return boost::shared_ptr<EndpointConnection>(new EndpointConnection(channel));
}

// Members are initialised in the order the class declares them. The reader and the writer are
// built from m_channel, so its declaration must stay ahead of theirs.
EndpointConnection::EndpointConnection(const IO::Channels::IMessageChannelPtr& channel)
    : m_service(channel->get_io_service())
    , m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(400))
    , m_channel(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel))
    , m_receiver(EndpointMessageReceiver::Create(m_channel))
    , m_sender(EndpointMessageSender::Create(m_channel))
{
}

EndpointConnection::~EndpointConnection() = default;

void EndpointConnection::AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_receiver->AsyncReceive(handler);
}

void EndpointConnection::AsyncShutdownImpl(const IO::Channels::SimpleHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_channel->AsyncShutdownWrite(shared_from_this(), ShutdownCompletion{handler});
}

void EndpointConnection::CloseImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_channel->Close();
}

void EndpointConnection::AbortImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_channel->Abort();
}

void EndpointConnection::DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                                       const EndpointSendCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_sender->AsyncSendRequestMessage(message, handler);
}

void EndpointConnection::DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                               const EndpointSendCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_sender->AsyncSendAcknowledgementMessage(message, handler);
}

void EndpointConnection::DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                                      const EndpointSendCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_sender->AsyncSendResultMessage(message, handler);
}

void EndpointConnection::DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                                     const EndpointSendCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    m_sender->AsyncSendErrorMessage(message, handler);
}

} // namespace Endpoint
} // namespace Tavrin
