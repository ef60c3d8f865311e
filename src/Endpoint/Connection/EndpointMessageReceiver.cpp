/*
 * Reads one frame at a time from the channel, checks its lengths, parses it and hands the
 * resulting message to the handler of the current receive. A receive runs from AsyncReceive
 * through StartRead, OnRead and Dispatch, and ends in TakeHandler, which frees the receiver for
 * the next one before the handler is called. The receiving flag, guarded by the mutex, also
 * protects the shared buffer and the reused header objects, which are used without the lock. A
 * refused frame leaves the flag set and leads through ReadOn to another read.
 */
#include "Endpoint/Connection/EndpointMessageReceiver.h"

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointErrorPayload.h"
#include "Endpoint/Wire/EndpointFrameLimits.h"
#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>

namespace Tavrin {
namespace Endpoint {

namespace {

const char* const kPrefix = "[EndpointMessageReceiver] ";

void LogError(const std::string& text)
{
    Utility::LogAt{Utility::LogLevel::Error}(kPrefix + text);
}

void LogError(const std::exception& e, const std::string& text)
{
    Utility::LogAt{Utility::LogLevel::Error}(e, kPrefix + text);
}

// Big-endian, so the bytes 0x01 0x2C give 300 and the largest result is 65535. The caller must
// have checked that two bytes are there.
std::size_t ReadLength(const std::uint8_t* bytes)
{
    return (static_cast<std::size_t>(bytes[0]) << 8) | bytes[1];
}

boost::system::error_code ProtocolError()
{
    return boost::system::error_code(EPROTO, boost::system::generic_category());
}

} // namespace

boost::shared_ptr<EndpointMessageReceiver> EndpointMessageReceiver::Create(
    const IO::Channels::ManagedMessageChannelPtr& channel)
{
    return boost::shared_ptr<EndpointMessageReceiver>(new EndpointMessageReceiver(channel));
}

EndpointMessageReceiver::EndpointMessageReceiver(const IO::Channels::ManagedMessageChannelPtr& channel)
    : m_channel(channel)
    , m_service(channel->GetIOService())
    , m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(300))
    , m_receiving(false)
    , m_buffer(boost::make_shared<Utility::SimpleBuffer>(MaxEdgeFrameSize))
    , m_header(new EndpointMessageHeader)
    , m_requestHeader(new EndpointRequestHeaderPayload)
{
}

EndpointMessageReceiver::~EndpointMessageReceiver() = default;

void EndpointMessageReceiver::AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_receiving)
    {
        // Posted because the mutex is held here and the handler must not run under it. The bound
        // shared pointer keeps this handler alive until the call; the receive already running and
        // its handler are left as they are.
        boost::asio::post(m_service, boost::bind(&IEndpointMessageHandler::HandleReceiveError, handler,
                                                 boost::system::error_code(EALREADY, boost::system::system_category())));
        return;
    }
    m_receiving = true;
    // Kept weakly, so a pending receive does not keep its handler alive; if the handler is gone
    // when a frame arrives, the message is dropped.
    m_handler = handler;
    StartRead();
}

void EndpointMessageReceiver::StartRead()
{
    // Every read is given the same whole buffer, so a new frame overwrites the last one. A second
    // read must therefore not start while Dispatch is still parsing.
    m_channel->AsyncReadMessage(m_buffer, 0, m_buffer->GetSize(), shared_from_this(), &EndpointMessageReceiver::OnRead);
}

// Runs without the mutex. The buffer can be read freely because m_receiving stays true until
// TakeHandler, and until then AsyncReceive starts no other read.
void EndpointMessageReceiver::OnRead(const boost::system::error_code& error, std::size_t size)
{
    // Split from the other errors for its log line; the handler gets the channel's error
    // unchanged.
    if (error == boost::asio::error::message_size)
    {
        LogError("Message larger than the receive buffer of " + std::to_string(MaxEdgeFrameSize) + " bytes");
        return Fail(error);
    }
    if (error)
        return Fail(error);
    // A channel that reports more than the buffer holds breaks its own contract; the
    // bytes past the buffer were never ours to read.
    if (size > m_buffer->GetSize())
    {
        LogError("Message larger than the receive buffer of " + std::to_string(MaxEdgeFrameSize) + " bytes");
        return Fail(boost::system::error_code(EMSGSIZE, boost::system::system_category()));
    }
    Dispatch(size);
}

// A frame is a two-byte header length, the header, and a tail whose form depends on the message
// type. Each length is checked against the bytes received before anything behind it is read.
void EndpointMessageReceiver::Dispatch(std::size_t n)
{
    const std::uint8_t* bytes = m_buffer->GetData();
    const Utility::ConstBufferDescriptor frame(bytes, n);
    if (n < 2)
    {
        LogError("Message too small for length");
        return Fail(ProtocolError());
    }
    const std::size_t headerSize = ReadLength(bytes);
    // Adding on the left avoids an unsigned subtraction that could wrap. Equality passes: a header
    // that fills the frame leaves an empty tail, as an acknowledgement needs.
    if (headerSize + 2 > n)
    {
        LogError("Message too small for header");
        return Fail(ProtocolError());
    }
    // The message is built inside the try and handed on outside it, so that what the
    // handler throws is never taken for a broken frame.
    EndpointRequestMessagePtr request;
    EndpointAcknowledgementMessagePtr acknowledgement;
    EndpointResultMessagePtr result;
    EndpointErrorMessagePtr errorMessage;
    try
    {
        EndpointMessageHeader& header = *m_header;
        header.Parse(frame, 2, headerSize);
        const EndpointAddress from = header.GetFrom();
        if (from == EndpointAddress::Internal())
        {
            // Refused alone: failing the receive would drop the whole connection
            // for one forged sender.
            LogError("Message from the internal address refused: Id=" + header.GetId().ToString());
            // The handler has not been taken yet, so m_receiving is still true and the same
            // receive can go on.
            return ReadOn();
        }
        // With a frame of 50 bytes and a header of 20, the tail starts at 22 and has 28 bytes.
        const std::size_t tail = headerSize + 2;
        const std::size_t tailSize = n - tail;
        switch (header.GetType())
        {
        case EndpointMessageHeader::Notification:
        case EndpointMessageHeader::Request:
        {
            // A request's tail begins with a length of its own. Continuing the example, a request
            // header of 6 bytes is parsed from offset 24, and the content starts at 30 with 20
            // bytes. Content may be empty, since the check below lets the request header end
            // exactly at the frame's end.
            if (tailSize < 2)
            {
                LogError("Message too small for request header length");
                return Fail(ProtocolError());
            }
            const std::size_t requestSize = ReadLength(bytes + tail);
            if (tailSize < requestSize + 2)
            {
                LogError("Message too small for request header");
                return Fail(ProtocolError());
            }
            EndpointRequestHeaderPayload& requestHeader = *m_requestHeader;
            requestHeader.Parse(frame, tail + 2, requestSize);
            const std::size_t content = tail + 2 + requestSize;
            request = boost::make_shared<EndpointRequestMessage>(
                from, header.GetTo(), header.GetId(), header.GetRequiresAcknowledgement(),
                header.GetType() == EndpointMessageHeader::Request, requestHeader.GetTopic(),
                requestHeader.GetSubtopic(), Utility::ConstBufferDescriptor(bytes + content, n - content));
            break;
        }
        case EndpointMessageHeader::Acknowledgement:
            // An acknowledgement carries nothing beyond its header, so even one extra byte breaks
            // the frame.
            if (tailSize != 0)
                return Fail(ProtocolError());
            acknowledgement =
                boost::make_shared<EndpointAcknowledgementMessage>(from, header.GetTo(), header.GetId());
            break;
        case EndpointMessageHeader::Result:
            result = boost::make_shared<EndpointResultMessage>(from, header.GetTo(), header.GetId(),
                                                               Utility::ConstBufferDescriptor(bytes + tail, tailSize));
            break;
        default:
        {
            // The header rules leave Error as the only other type.
            const EndpointErrorPayload payload(frame, tail, tailSize);
            errorMessage = boost::make_shared<EndpointErrorMessage>(from, header.GetTo(), header.GetId(),
                                                                    payload.GetCategory(), payload.GetCode(),
                                                                    payload.GetDescription(), payload.GetDetails());
            break;
        }
        }
    }
    catch (const Utility::SerializationException& e)
    {
        // A parser's failure ends the receive with the same error as a bad length, so the handler
        // need not tell the two apart.
        LogError(e, "Message deserialization failed");
        return Fail(ProtocolError());
    }
    // Taking the handler ends this receive, so the handler may call AsyncReceive from inside its
    // callback. That can refill the buffer at once, which is why nothing below may touch the
    // buffer or the parsed headers.
    const IEndpointMessageHandlerPtr handler = TakeHandler();
    if (!handler)
        return;
    // Exactly one of the four pointers is set here, because each case above fills its own and the
    // failing paths have returned.
    if (request)
        handler->HandleRequestMessage(request);
    else if (acknowledgement)
        handler->HandleAcknowledgementMessage(acknowledgement);
    else if (result)
        handler->HandleResultMessage(result);
    else
        handler->HandleErrorMessage(errorMessage);
}

// Takes the lock itself, as StartRead requires. If the handler has gone meanwhile, the receive
// ends without a call and the flag is cleared so that a later AsyncReceive is accepted.
void EndpointMessageReceiver::ReadOn()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_handler.expired())
    {
        m_receiving = false;
        return;
    }
    StartRead();
}

void EndpointMessageReceiver::Fail(const boost::system::error_code& error)
{
    // TakeHandler has released the mutex by the time it returns, so the handler runs unlocked and
    // may start a new receive from the callback.
    if (const IEndpointMessageHandlerPtr handler = TakeHandler())
        handler->HandleReceiveError(error);
}

// Clears the flag and the handler under one lock, so a receive is reported at most once and a new
// AsyncReceive cannot have its handler wiped by the old one. Returns null if the handler no longer
// exists.
IEndpointMessageHandlerPtr EndpointMessageReceiver::TakeHandler()
{
    Threading::ScopedLock lock(m_mutex);
    m_receiving = false;
    const IEndpointMessageHandlerPtr handler = m_handler.lock();
    m_handler.reset();
    return handler;
}

} // namespace Endpoint
} // namespace Tavrin
