#include "Tavrin.Corvath/RemoteControl/MessageChannelReader.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/error.hpp>
#include <boost/bind/bind.hpp>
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
    if (!error && transferred < requested)
        return boost::asio::error::eof;
    return error;
}

} // namespace

const std::string& MessageChannelReader::LogCategory()
{
    static const std::string category = "Tavrin.Application.MessageChannelReader";
    return category;
}

MessageChannelReader::MessageChannelReader(const IO::Channels::ManagedStreamChannelPtr& channel)
    : m_channel(channel), m_length(0), m_type(static_cast<RCMessageHeader::RCMessageType>(0)), m_discarding(0)
{
}

MessageChannelReader::~MessageChannelReader() = default;

std::size_t MessageChannelReader::GetBufferSize() const
{
    return m_buffer ? m_buffer->GetSize() : 0;
}

void MessageChannelReader::Start(const MessageHandler& handler)
{
    if (!m_buffer || m_buffer->GetSize() < RCMessageHeader::HeaderSize)
        m_buffer = boost::make_shared<Utility::SimpleBuffer>(InitialBufferSize);
    m_handler = handler;
    ReadHeader();
}

void MessageChannelReader::ReadHeader()
{
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    m_channel->AsyncRead(m_buffer, 0, RCMessageHeader::HeaderSize,
                         Utility::MakeWeakMethod(this, boost::bind(&MessageChannelReader::OnHeader, _1, _2, _3)));
}

void MessageChannelReader::OnHeader(const boost::system::error_code& error, std::size_t transferred)
{
    if (const boost::system::error_code failure = Shortfall(error, transferred, RCMessageHeader::HeaderSize))
        return Fail(failure);

    const RCMessageHeader header(Utility::ConstBufferDescriptor(*m_buffer), 0);
    m_type = header.GetType();
    m_length = header.GetLength();
    if (const LogAt log{LogCategory(), LogLevel::Debug})
        log(std::string(LogPrefix) + "Type: " + RCMessageHeader::ToString(m_type) + " Size: " + std::to_string(m_length));
    if (m_length >= SuspectPayloadSize)
    {
        if (const LogAt log{LogLevel::Error})
            log(std::string(LogPrefix) + "Suspect message size, Type: " + RCMessageHeader::ToString(m_type) +
                " Size: " + std::to_string(m_length));
    }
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
    if (m_buffer->GetSize() < m_length)
        m_buffer = boost::make_shared<Utility::SimpleBuffer>(m_length);
    ReadPayload();
}

void MessageChannelReader::ReadPayload()
{
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    m_channel->AsyncRead(m_buffer, 0, m_length,
                         Utility::MakeWeakMethod(this, boost::bind(&MessageChannelReader::OnPayload, _1, _2, _3)));
}

void MessageChannelReader::OnPayload(const boost::system::error_code& error, std::size_t transferred)
{
    if (const boost::system::error_code failure = Shortfall(error, transferred, m_length))
        return Fail(failure);
    m_handler(boost::system::error_code(), m_type, Utility::ConstBufferDescriptor(m_buffer->GetData(), m_length));
    ReadHeader();
}

void MessageChannelReader::ReadDiscarded()
{
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    const std::size_t piece = std::min(m_discarding, m_buffer->GetSize());
    m_channel->AsyncRead(
        m_buffer, 0, piece,
        Utility::MakeWeakMethod(this, boost::bind(&MessageChannelReader::OnDiscarded, _1, _2, _3, piece)));
}

void MessageChannelReader::OnDiscarded(const boost::system::error_code& error, std::size_t transferred,
                                       std::size_t requested)
{
    if (const boost::system::error_code failure = Shortfall(error, transferred, requested))
        return Fail(failure);
    m_discarding -= requested;
    if (m_discarding > 0)
        return ReadDiscarded();
    ReadHeader();
}

void MessageChannelReader::Fail(const boost::system::error_code& error)
{
    m_handler(error, static_cast<RCMessageHeader::RCMessageType>(0), Utility::ConstBufferDescriptor());
}

} // namespace RemoteControl
} // namespace Tavrin
