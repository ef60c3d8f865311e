/*
 * Reads a stream as a loop of asynchronous steps: ReadHeader, OnHeader, then a payload or discard
 * step, then ReadHeader again. Type, length and discard counts live in members between steps,
 * which works because the next read starts only when the current step is done with them and with
 * the shared buffer. Empty payloads are delivered at once, those up to MaxPayloadSize are read
 * whole, and larger ones are drained in pieces. The first failed or short read goes to Fail, which
 * starts no further read and so ends the loop.
 */
#include "Tavrin.Corvath/RemoteControl/MessageChannelReader.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/error.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace RemoteControl {

using Utility::LogAt;
using Utility::LogLevel;

namespace {

const char* const LogPrefix = "[MessageChannelReader] ";

// A read that ended short without an error (a channel that reports a step of no
// bytes) is the end of the stream for a reader that needs every byte.
boost::system::error_code Shortfall(const boost::system::error_code& error, std::size_t transferred,
                                    std::size_t requested)
{
    // If 500 bytes were asked for and 300 came without an error, the result is eof; a real error
    // is passed on unchanged.
    if (!error && transferred < requested)
        return boost::asio::error::eof;
    return error;
}

} // namespace

struct MessageChannelReader::HeaderStep
{
    void operator()(MessageChannelReader* reader, const boost::system::error_code& error,
                    std::size_t transferred) const
    {
        reader->OnHeader(error, transferred);
    }
};

struct MessageChannelReader::PayloadStep
{
    void operator()(MessageChannelReader* reader, const boost::system::error_code& error,
                    std::size_t transferred) const
    {
        reader->OnPayload(error, transferred);
    }
};

struct MessageChannelReader::DiscardStep
{
    void operator()(MessageChannelReader* reader, const boost::system::error_code& error,
                    std::size_t transferred) const
    {
        reader->OnDiscarded(error, transferred);
    }
};

const std::string& MessageChannelReader::LogCategory()
{
    static const std::string category = "Tavrin.Application.MessageChannelReader";
    return category;
}

MessageChannelReader::MessageChannelReader(const IO::Channels::ManagedStreamChannelPtr& channel)
    : m_channel(channel), m_length(0), m_type(static_cast<RCMessageHeader::RCMessageType>(0)), m_discarding(0),
      m_discardPiece(0)
{
}

MessageChannelReader::~MessageChannelReader() = default;

std::size_t MessageChannelReader::GetBufferSize() const
{
    return m_buffer ? m_buffer->GetSize() : 0;
}

void MessageChannelReader::Start(const MessageHandler& handler)
{
    // A buffer left by an earlier Start is kept as long as it can hold a header.
    if (!m_buffer || m_buffer->GetSize() < RCMessageHeader::HeaderSize)
        m_buffer = boost::make_shared<Utility::SimpleBuffer>(InitialBufferSize);
    // Has to be stored before the first read, whose completion may run on an I/O thread right
    // away.
    m_handler = handler;
    ReadHeader();
}

void MessageChannelReader::ReadHeader()
{
    // Every message takes two reads, and the channel copies each completion several
    // times on its way: a completion that needs the heap would cost allocations per
    // message.
    static_assert(boost::detail::function::function_allows_small_object_optimization<
                      Utility::WeakMethod<MessageChannelReader, HeaderStep>>::value,
                  "a completion must fit in boost::function's own buffer");
    m_channel->AsyncRead(m_buffer, 0, RCMessageHeader::HeaderSize, Utility::MakeWeakMethod(this, HeaderStep()));
}

void MessageChannelReader::OnHeader(const boost::system::error_code& error, std::size_t transferred)
{
    if (const boost::system::error_code failure = Shortfall(error, transferred, RCMessageHeader::HeaderSize))
        return Fail(failure);

    // Type and length are copied into members because the payload read writes over the same bytes
    // from offset 0.
    const RCMessageHeader header(Utility::ConstBufferDescriptor(*m_buffer), 0);
    m_type = header.GetType();
    m_length = header.GetLength();
    if (const LogAt log{LogCategory(), LogLevel::Debug})
        log(std::string(LogPrefix) + "Type: " + RCMessageHeader::ToString(m_type) + " Size: " + std::to_string(m_length));
    // Only logs: 1,048,576 bytes pass without the line, and one byte more brings it, with the
    // reading unchanged.
    if (m_length >= SuspectPayloadSize)
    {
        if (const LogAt log{LogLevel::Error})
            log(std::string(LogPrefix) + "Suspect message size, Type: " + RCMessageHeader::ToString(m_type) +
                " Size: " + std::to_string(m_length));
    }
    // A payload of exactly 16,777,216 bytes is still delivered; one of 16,777,217 is drained.
    if (m_length > MaxPayloadSize)
    {
        if (const LogAt log{LogLevel::Error})
            log(std::string(LogPrefix) + "Dropping message larger than " + std::to_string(MaxPayloadSize) +
                " bytes, Type: " + RCMessageHeader::ToString(m_type) + " Size: " + std::to_string(m_length));
        m_discarding = m_length;
        return ReadDiscarded();
    }
    if (m_length == 0)
    {
        // Nothing to wait for: an empty read would still take a trip through the
        // channel, and not every channel completes one.
        m_handler(boost::system::error_code(), m_type, Utility::ConstBufferDescriptor(m_buffer->GetData(), 0));
        return ReadHeader();
    }
    // The old contents can go, as the header is already decoded. A message of 500,000 bytes
    // replaces the 409,600-byte buffer, and a later one of 1,000 bytes reuses the larger one.
    if (m_buffer->GetSize() < m_length)
        m_buffer = boost::make_shared<Utility::SimpleBuffer>(m_length);
    ReadPayload();
}

void MessageChannelReader::ReadPayload()
{
    m_channel->AsyncRead(m_buffer, 0, m_length, Utility::MakeWeakMethod(this, PayloadStep()));
}

void MessageChannelReader::OnPayload(const boost::system::error_code& error, std::size_t transferred)
{
    if (const boost::system::error_code failure = Shortfall(error, transferred, m_length))
        return Fail(failure);
    m_handler(boost::system::error_code(), m_type, Utility::ConstBufferDescriptor(m_buffer->GetData(), m_length));
    // Comes after the handler because the next read writes into the buffer that the payload view
    // points at.
    ReadHeader();
}

void MessageChannelReader::ReadDiscarded()
{
    // With a 409,600-byte buffer, 20,000,000 announced bytes take 48 full pieces and a last one of
    // 339,200.
    m_discardPiece = std::min(m_discarding, m_buffer->GetSize());
    m_channel->AsyncRead(m_buffer, 0, m_discardPiece, Utility::MakeWeakMethod(this, DiscardStep()));
}

void MessageChannelReader::OnDiscarded(const boost::system::error_code& error, std::size_t transferred)
{
    if (const boost::system::error_code failure = Shortfall(error, transferred, m_discardPiece))
        return Fail(failure);
    // Shortfall has made sure that the whole piece arrived, and a piece is never larger than the
    // remainder, so this cannot drop below zero.
    m_discarding -= m_discardPiece;
    if (m_discarding > 0)
        return ReadDiscarded();
    ReadHeader();
}

// Callers return straight after this, so no read is pending and the handler is not called again
// unless Start is.
void MessageChannelReader::Fail(const boost::system::error_code& error)
{
    m_handler(error, static_cast<RCMessageHeader::RCMessageType>(0), Utility::ConstBufferDescriptor());
}

} // namespace RemoteControl
} // namespace Tavrin
