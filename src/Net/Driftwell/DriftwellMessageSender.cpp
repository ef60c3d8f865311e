/*
 * Encodes protobuf messages into frames and writes them one after another to a peer's stream,
 * giving each result to the caller's handler. A send queues its frame and starts a write if none
 * is under way; each completion takes off the written frame and starts the next. The first write
 * error is kept in m_failure, which turns later sends away before they are queued.
 */
#include "Net/Driftwell/DriftwellMessageSender.h"

#include "IO/ActorQueueProxy.h"
#include "IO/Channels/IManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/IDriftwellEventMediator.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/bind/bind.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {

DriftwellMessageSender::DriftwellMessageSender(const std::string& peer,
                                               const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                                               const IO::ActorQueueProxy& proxy, IDriftwellEventMediator& mediator,
                                               const std::string& logCategory, const std::string& logPrefix)
    : m_peer(peer)
    , m_stream(stream)
    , m_proxy(proxy)
    , m_mediator(mediator)
    , m_logCategory(logCategory)
    , m_logPrefix(logPrefix)
    , m_writing(false)
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Created");
}

DriftwellMessageSender::~DriftwellMessageSender()
{
    Utility::LogAt{m_logCategory, Utility::LogLevel::Info}(m_logPrefix + "Destroyed");
}

void DriftwellMessageSender::AsyncSendImpl(const ProtoBuf::Message& message, const SendHandler& handler)
{
    if (m_failure)
    {
        if (handler)
            m_proxy.Post(boost::bind(handler, m_failure));
        return;
    }
    m_queue.push_back(QueuedFrame{EncodeFrame(message), handler});
    if (!m_writing)
        WriteFront();
}

void DriftwellMessageSender::WriteFront()
{
    m_writing = true;
    // The frame stays at the front of the queue during the write; OnWritten finds its handler
    // there and pops it.
    const boost::shared_ptr<Utility::SimpleBuffer>& frame = m_queue.front().frame;
    m_stream->AsyncWrite(frame, 0, frame->GetSize(),
                         Utility::MakeWeakMethod(
                             this, m_proxy.Wrap(boost::bind(&DriftwellMessageSender::OnWritten, boost::placeholders::_1,
                                                            boost::placeholders::_2, boost::placeholders::_3))));
}

void DriftwellMessageSender::OnWritten(const boost::system::error_code& error, std::size_t)
{
    m_writing = false;
    if (!error)
    {
        // Copied before the pop destroys its entry. The next write starts before the handler runs,
        // so a send made inside the handler finds m_writing set and only joins the queue.
        const SendHandler handler = m_queue.front().handler;
        m_queue.pop_front();
        if (!m_queue.empty())
            WriteFront();
        if (handler)
            handler(error);
        return;
    }

    Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(error, m_logPrefix + "Send message failed:");
    // Set before the raise and the handlers, so a send made from either gets this error and starts
    // no write.
    m_failure = error;
    // With three frames queued, all three handlers get the first one's error.
    std::vector<SendHandler> failed;
    for (const QueuedFrame& queued : m_queue)
        failed.push_back(queued.handler);
    m_queue.clear();
    // The raise may drop this sender's owners (the peer is removed); the completion
    // holds the sender until it returns, so the handlers are still called, in call order.
    m_mediator.RaisePeerFailed(m_peer);
    for (const SendHandler& handler : failed)
        if (handler)
            handler(error);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
