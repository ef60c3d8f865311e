#include "Net/Stun/StunTransportProtocolRawTcpTls.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacket.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <limits>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

// Whatever went wrong on the stream (end of stream, reset, abort alike), the peer
// of the connection is gone for this transport.
StunTransportErrorPtr MakeTransportError(const boost::system::error_code& error)
{
    if (!error)
        return StunTransportErrorPtr();
    return boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote, StunFailureCode::TransportBroken,
                                                  error);
}

void LogFailure(const boost::system::error_code& error, const std::string& text)
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(error, text);
}

} // namespace

namespace ph = boost::placeholders;

StunTransportProtocolRawTcpTls::StunTransportProtocolRawTcpTls(const IO::Channels::IStreamChannelPtr& channel,
                                                               const StunEndPoint& local, const StunEndPoint& remote,
                                                               const std::string& description)
    : m_channel(channel)
    , m_managedChannel(boost::make_shared<IO::Channels::ManagedStreamChannel>(channel))
    , m_transportId(local, remote)
    , m_receiveBuffer(boost::make_shared<Utility::SimpleBuffer>(ReceiveBufferSize))
    , m_description(description)
{
}

StunTransportProtocolRawTcpTls::~StunTransportProtocolRawTcpTls() = default;

IO::io_service& StunTransportProtocolRawTcpTls::GetIoServiceImpl()
{
    return m_channel->get_io_service();
}

StunProtocolType StunTransportProtocolRawTcpTls::GetProtocolTypeImpl()
{
    return StunProtocolType::Tcp;
}

StunAddressFamily StunTransportProtocolRawTcpTls::GetAddressFamilyImpl()
{
    return m_transportId.local.GetAddress().GetFamily();
}

const StunEndPoint& StunTransportProtocolRawTcpTls::GetLocalEndPointImpl()
{
    return m_transportId.local;
}

const StunEndPoint& StunTransportProtocolRawTcpTls::GetRemoteEndPointImpl()
{
    return m_transportId.remote;
}

const std::string& StunTransportProtocolRawTcpTls::GetDescriptionImpl()
{
    return m_description;
}

int StunTransportProtocolRawTcpTls::GetLockLevelImpl()
{
    return m_managedChannel->GetLockLevel();
}

std::size_t StunTransportProtocolRawTcpTls::GetMaxMessageSizeImpl()
{
    return std::numeric_limits<std::size_t>::max();
}

void StunTransportProtocolRawTcpTls::AsyncReceiveImpl(const StunTransportReceiveCompletion& completion)
{
    m_managedChannel->AsyncRead(
        m_receiveBuffer, 0, HeaderSize,
        Utility::MakeWeakMethod(
            shared_from_this(),
            boost::bind(&StunTransportProtocolRawTcpTls::OnHeaderReceived, ph::_1, completion, ph::_2, ph::_3)));
}

void StunTransportProtocolRawTcpTls::OnHeaderReceived(const StunTransportReceiveCompletion& completion,
                                                      const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
    {
        LogFailure(error, m_description + " Receive failed:");
        return Deliver(completion, MakeTransportError(error), bytes);
    }
    const std::size_t length =
        GetStunMessageLength(Utility::ConstBufferDescriptor(*m_receiveBuffer), 0, bytes < HeaderSize ? bytes : HeaderSize);
    if (length == 0 || bytes < HeaderSize)
    {
        if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
            log(m_description + "Receive failed: STUN header incomplete");
        return Deliver(completion,
                       boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                              StunFailureCode::TransportBroken),
                       bytes);
    }
    if (length == HeaderSize)
        return Deliver(completion, StunTransportErrorPtr(), HeaderSize);
    m_managedChannel->AsyncRead(
        m_receiveBuffer, HeaderSize, length - HeaderSize,
        Utility::MakeWeakMethod(
            shared_from_this(),
            boost::bind(&StunTransportProtocolRawTcpTls::OnBodyReceived, ph::_1, completion, ph::_2, ph::_3)));
}

void StunTransportProtocolRawTcpTls::OnBodyReceived(const StunTransportReceiveCompletion& completion,
                                                    const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
        LogFailure(error, m_description + " Receive failed:");
    Deliver(completion, MakeTransportError(error), HeaderSize + bytes);
}

void StunTransportProtocolRawTcpTls::Deliver(const StunTransportReceiveCompletion& completion,
                                             const StunTransportErrorPtr& error, std::size_t length)
{
    completion(error, StunPacketType::Stun, m_transportId.local, boost::optional<StunTransportId>(m_transportId),
               Utility::ConstBufferDescriptor(*m_receiveBuffer), 0, length);
}

void StunTransportProtocolRawTcpTls::AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                                                   const StunEndPoint&, const StunTransportSendCompletion& completion)
{
    if (type != StunPacketType::Stun)
    {
        if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
            log(m_description + " Send failed: application data not supported");
        boost::asio::post(m_channel->get_io_service(),
                          boost::bind(completion,
                                      boost::make_shared<StunTransportError>(StunTransportErrorScope::Message,
                                                                             StunFailureCode::TransportSendFailed),
                                      std::size_t(0)));
        return;
    }
    // The composed write refers to the channel: the completion keeps it alive, also
    // when the transport is gone first (it then calls nothing).
    const IO::Channels::IStreamChannelPtr channel = m_channel;
    const auto sent = boost::bind(&StunTransportProtocolRawTcpTls::OnSent,
                                  Utility::WeakHandler<StunTransportProtocolRawTcpTls>(this), completion, ph::_1,
                                  ph::_2);
    boost::asio::async_write(*m_channel, boost::asio::const_buffer(bytes.data, bytes.size),
                             IO::Channels::IStreamChannel::transfer_all_unchunked_t(bytes.size),
                             [channel, sent](const boost::system::error_code& error, std::size_t written) mutable {
                                 sent(error, written);
                             });
}

void StunTransportProtocolRawTcpTls::OnSent(const StunTransportSendCompletion& completion,
                                            const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
        LogFailure(error, m_description + " Send failed:");
    completion(MakeTransportError(error), bytes);
}

void StunTransportProtocolRawTcpTls::AsyncShutdownSendImpl(const StunTransportSendCompletion& completion)
{
    m_managedChannel->AsyncShutdownWrite(Utility::MakeWeakMethod(
        shared_from_this(), boost::bind(&StunTransportProtocolRawTcpTls::OnShutdownSent, ph::_1, completion, ph::_2)));
}

void StunTransportProtocolRawTcpTls::OnShutdownSent(const StunTransportSendCompletion& completion,
                                                    const boost::system::error_code& error)
{
    if (error)
        LogFailure(error, m_description + " Shutdown send failed:");
    completion(MakeTransportError(error), 0);
}

void StunTransportProtocolRawTcpTls::CloseImpl()
{
    m_managedChannel->Close();
}

void StunTransportProtocolRawTcpTls::AbortImpl()
{
    m_managedChannel->Abort();
}

void StunTransportProtocolRawTcpTls::ReclaimImpl(const StunTransportReclaimCompletion& completion)
{
    m_managedChannel->Release();
    boost::asio::post(m_channel->get_io_service(), completion);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
