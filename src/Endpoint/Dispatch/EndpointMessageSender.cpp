/*
 * Serializes a message into one reused buffer and passes it to the channel as a single write. The
 * four send methods differ only in what they give to Send, which lays out the frame: a 16-bit
 * header length, the header, then a request header with its own 16-bit length or an error payload
 * without one, then the content. Send sets m_writing and stores the caller's handler in m_pending;
 * OnWrite clears both before it calls that handler. The mutex guards this state, the buffer and
 * the two reused header records.
 */
#include "Endpoint/Dispatch/EndpointMessageSender.h"

#include "Endpoint/Wire/EndpointErrorPayload.h"
#include "Endpoint/Wire/EndpointFrameLimits.h"
#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstring>

namespace Tavrin {
namespace Endpoint {

namespace {

const std::size_t kInitialBufferSize = 8192;

// Writes the high byte first: 300 is 0x012C and becomes 1, 44. Only the low 16 bits are kept, so
// length must not exceed 65,535.
void WriteLength(std::uint8_t* at, std::size_t length)
{
    at[0] = static_cast<std::uint8_t>(length >> 8);
    at[1] = static_cast<std::uint8_t>(length);
}

} // namespace

// Send calls shared_from_this(), which needs a shared_ptr to own the object already; the private
// constructor makes this the way to get one.
boost::shared_ptr<EndpointMessageSender> EndpointMessageSender::Create(
    const IO::Channels::ManagedMessageChannelPtr& channel)
{
    return boost::shared_ptr<EndpointMessageSender>(new EndpointMessageSender(channel));
}

EndpointMessageSender::EndpointMessageSender(const IO::Channels::ManagedMessageChannelPtr& channel)
    : m_channel(channel)
    , m_service(channel->GetIOService())
    , m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(0))
    , m_writing(false)
    , m_buffer(boost::make_shared<Utility::SimpleBuffer>(kInitialBufferSize))
    , m_header(new EndpointMessageHeader)
    , m_requestHeader(new EndpointRequestHeaderPayload)
{
}

EndpointMessageSender::~EndpointMessageSender() = default;

std::size_t EndpointMessageSender::GetBufferSize() const
{
    // Send may replace m_buffer with a larger one, so even reading the size needs the mutex.
    Threading::ScopedLock lock(m_mutex);
    return m_buffer->GetSize();
}

// The non-null topic is what tells Send to add the request header and its length. The pointers
// need to last only for the call, because Send copies what they refer to into the buffer before it
// returns.
void EndpointMessageSender::DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                                          const EndpointSendCompletion& handler)
{
    Send(message->GetFrom(), message->GetTo(),
         message->IsRequest() ? EndpointMessageHeader::Request : EndpointMessageHeader::Notification,
         message->GetRequiresAcknowledgement(), message->GetId(), &message->GetTopic(), &message->GetSubtopic(),
         nullptr, message->GetContent().get(), handler);
}

void EndpointMessageSender::DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                                  const EndpointSendCompletion& handler)
{
    Send(message->GetFrom(), message->GetTo(), EndpointMessageHeader::Acknowledgement, false, message->GetId(),
         nullptr, nullptr, nullptr, nullptr, handler);
}

void EndpointMessageSender::DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                                         const EndpointSendCompletion& handler)
{
    Send(message->GetFrom(), message->GetTo(), EndpointMessageHeader::Result, false, message->GetId(), nullptr,
         nullptr, nullptr, message->GetContent().get(), handler);
}

void EndpointMessageSender::DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                                        const EndpointSendCompletion& handler)
{
    // A local is enough: Send serializes the payload before it returns and keeps no pointer to it.
    const EndpointErrorPayload payload(message->GetCategory(), message->GetCode(), message->GetDescription(),
                                       message->GetDetails());
    Send(message->GetFrom(), message->GetTo(), EndpointMessageHeader::Error, false, message->GetId(), nullptr,
         nullptr, &payload, nullptr, handler);
}

void EndpointMessageSender::Send(const EndpointAddress& from, const EndpointAddress& to, std::int32_t type,
                                 bool requiresAcknowledgement, const EndpointMessageId& id, const std::string* topic,
                                 const std::string* subtopic, const Utility::ISerializable* errorPayload,
                                 const Utility::SimpleBuffer* content, const EndpointSendCompletion& handler)
{
    Threading::ScopedLock lock(m_mutex);
    // A write in flight has its frame in the buffer already: the records are free.
    m_header->Assign(from, to, type, requiresAcknowledgement, id);
    const EndpointMessageHeader& header = *m_header;
    const bool lengthPrefixed = topic != nullptr;
    if (lengthPrefixed)
        m_requestHeader->Assign(*topic, *subtopic);
    // Stays null for an acknowledgement or a result, whose frames go straight from the header to
    // the content.
    const Utility::ISerializable* part = lengthPrefixed ? m_requestHeader.get() : errorPayload;
    const std::size_t headerSize = header.GetSerializedSize();
    const std::size_t partSize = part != nullptr ? part->GetSerializedSize() : 0;
    const std::size_t contentSize = content != nullptr ? content->GetSize() : 0;
    // With a header of 40 bytes, a request header of 20 and content of 100, a request takes 2 + 40
    // + 2 + 20 + 100 = 164 bytes. An error with a 20-byte payload takes 2 + 40 + 20 = 62, as its
    // payload has no length before it.
    const std::size_t total = 2 + headerSize + (lengthPrefixed ? 2 : 0) + partSize + contentSize;

    // Must come before the buffer is touched, since the channel may still be reading the frame in
    // flight from it. It also comes before the size test, so an oversized message sent during a
    // write gets EALREADY.
    if (m_writing)
        return Refuse(handler, EALREADY);
    if (total > MaxEdgeFrameSize)
    {
        if (const Utility::LogAt log{Utility::LogLevel::Error})
            log("[EndpointMessageSender] Message of " + std::to_string(total) + " bytes exceeds the frame limit of " +
                std::to_string(MaxEdgeFrameSize) + " bytes");
        return Refuse(handler, EMSGSIZE);
    }
    // A frame of 20,000 bytes takes a new buffer from 8,192 through 16,384 to 32,768. The old
    // bytes need not be copied, because no write is using them, and the buffer does not shrink
    // again.
    std::size_t capacity = m_buffer->GetSize();
    while (capacity < total)
        capacity *= 2;
    if (capacity != m_buffer->GetSize())
        m_buffer = boost::make_shared<Utility::SimpleBuffer>(capacity);

    // Taken after any growth, as pointers into the replaced buffer would be stale.
    const Utility::MutableBufferDescriptor destination(m_buffer->GetData(), m_buffer->GetSize());
    std::uint8_t* bytes = m_buffer->GetData();
    std::size_t offset = 0;
    WriteLength(bytes, headerSize);
    offset += 2;
    // The length in front comes from GetSerializedSize(), while offset moves by what Serialize
    // returns; the two must agree or the following parts land in the wrong place.
    offset += header.Serialize(destination, offset, headerSize);
    if (part != nullptr)
    {
        if (lengthPrefixed)
        {
            WriteLength(bytes + offset, partSize);
            offset += 2;
        }
        offset += part->Serialize(destination, offset, partSize);
    }
    // Also keeps a null content from being dereferenced, since its size was set to 0 above.
    if (contentSize != 0)
    {
        std::memcpy(bytes + offset, content->GetData(), contentSize);
        offset += contentSize;
    }
    m_writing = true;
    m_pending = handler;
    // Passes offset, the length of this frame, and not the buffer's size: the bytes behind it may
    // be left from an earlier, longer frame.
    m_channel->AsyncWriteMessage(m_buffer, 0, offset, shared_from_this(), &EndpointMessageSender::OnWrite);
}

// Send calls this with the mutex held, so the handler is posted and not run here; a handler that
// sends again would otherwise enter Send under the same lock. Without a handler the refusal is not
// reported to the caller.
void EndpointMessageSender::Refuse(const EndpointSendCompletion& handler, int value)
{
    if (!handler)
        return;
    boost::asio::post(m_service, boost::bind(handler, boost::system::error_code(value, boost::system::system_category())));
}

void EndpointMessageSender::OnWrite(const boost::system::error_code& error, std::size_t)
{
    EndpointSendCompletion handler;
    {
        Threading::ScopedLock lock(m_mutex);
        // The swap leaves m_pending empty for the next send. Both fields are reset before the
        // handler runs outside the lock, so the handler may start another send at once without
        // getting EALREADY.
        handler.swap(m_pending);
        m_writing = false;
    }
    if (handler)
        handler(error);
}

} // namespace Endpoint
} // namespace Tavrin
