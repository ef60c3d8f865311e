/*
 * Carries messages over one connected stream and reports each outcome as a transport error or
 * null. Outgoing bytes go from a subclass through WriteAll and a composed write to OnSent, which
 * calls the caller's completion; incoming bytes are put in m_receiveBuffer by the subclass and
 * handed on by Deliver. m_channel and m_managedChannel stand for the same stream: the first writes
 * and supplies the io_service, the second shuts down, closes, aborts and releases. Write and
 * shutdown results reach the caller only while the transport exists.
 */
#include "Net/Stun/StunTransportProtocolStreamBase.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/StunFailureCode.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

} // namespace

namespace ph = boost::placeholders;

// Nothing here grows the receive buffer later, so receiveBufferSize must cover the longest frame a
// subclass delivers plus any framing header in front of it.
StunTransportProtocolStreamBase::StunTransportProtocolStreamBase(const IO::Channels::IStreamChannelPtr& channel,
                                                                 const StunEndPoint& local, const StunEndPoint& remote,
                                                                 const std::string& description,
                                                                 std::size_t receiveBufferSize)
    : m_managedChannel(boost::make_shared<IO::Channels::ManagedStreamChannel>(channel))
    , m_receiveBuffer(boost::make_shared<Utility::SimpleBuffer>(receiveBufferSize))
    , m_channel(channel)
    , m_transportId(StunTransportId(local, remote))
    , m_description(description)
{
}

StunTransportProtocolStreamBase::~StunTransportProtocolStreamBase() = default;

StunTransportErrorPtr StunTransportProtocolStreamBase::MakeTransportError(const boost::system::error_code& error)
{
    // Null stands for success, so OnSent and OnShutdownSent can pass their result through here
    // without a branch of their own.
    if (!error)
        return StunTransportErrorPtr();
    return boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote, StunFailureCode::TransportBroken,
                                                  error);
}

void StunTransportProtocolStreamBase::LogFailure(const boost::system::error_code& error,
                                                 const std::string& text) const
{
    // The text is put together only when the log object tests true, so a disabled level costs no
    // string. It is appended directly to the description, which is why callers start it with a
    // space.
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(error, m_description + text);
}

void StunTransportProtocolStreamBase::LogFailure(const std::string& text) const
{
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(m_description + text);
}

IO::io_service& StunTransportProtocolStreamBase::GetIoServiceImpl()
{
    return m_channel->get_io_service();
}

StunProtocolType StunTransportProtocolStreamBase::GetProtocolTypeImpl()
{
    // Tcp also for a TLS channel: the value names the protocol underneath, not the framing or
    // encryption on top.
    return StunProtocolType::Tcp;
}

StunAddressFamily StunTransportProtocolStreamBase::GetAddressFamilyImpl()
{
    return m_transportId->local.GetAddress().GetFamily();
}

const StunEndPoint& StunTransportProtocolStreamBase::GetLocalEndPointImpl()
{
    return m_transportId->local;
}

const StunEndPoint& StunTransportProtocolStreamBase::GetRemoteEndPointImpl()
{
    return m_transportId->remote;
}

const std::string& StunTransportProtocolStreamBase::GetDescriptionImpl()
{
    return m_description;
}

int StunTransportProtocolStreamBase::GetLockLevelImpl()
{
    // A router adds one to this for its own mutex: a stream at level 10 gives a router mutex at
    // level 11.
    return m_managedChannel->GetLockLevel();
}

void StunTransportProtocolStreamBase::Deliver(const StunTransportReceiveCompletion& completion,
                                              const StunTransportErrorPtr& error, StunPacketType type,
                                              std::size_t length)
{
    Deliver(completion, error, type, 0, length);
}

void StunTransportProtocolStreamBase::Deliver(const StunTransportReceiveCompletion& completion,
                                              const StunTransportErrorPtr& error, StunPacketType type,
                                              std::size_t offset, std::size_t length)
{
    // Called directly, not posted, with the whole buffer described and the frame marked by offset
    // and length: a 100-byte frame behind a 4-byte header arrives as offset 4, length 100. The
    // bytes stay in the shared buffer, so they must be used or copied before the next read
    // overwrites them.
    completion(error, type, m_transportId->local, m_transportId,
               Utility::ConstBufferDescriptor(*m_receiveBuffer), offset, length);
}

void StunTransportProtocolStreamBase::PostSendRefused(const StunTransportSendCompletion& completion)
{
    // Posted so that the completion never runs inside the send call that was refused, where the
    // caller may still hold its lock. The bound call holds no reference to the transport and
    // therefore runs even if the transport goes first.
    boost::asio::post(m_channel->get_io_service(),
                      boost::bind(completion,
                                  boost::make_shared<StunTransportError>(StunTransportErrorScope::Message,
                                                                         StunFailureCode::TransportSendFailed),
                                  std::size_t(0)));
}

void StunTransportProtocolStreamBase::WriteAll(const Utility::ConstBufferDescriptor& bytes,
                                               const StunTransportSendCompletion& completion)
{
    // The composed write refers to the channel: the completion keeps it alive, also
    // when the transport is gone first (it then calls nothing).
    const IO::Channels::IStreamChannelPtr channel = m_channel;
    const auto sent = boost::bind(&StunTransportProtocolStreamBase::OnSent,
                                  Utility::WeakHandler<StunTransportProtocolStreamBase>(this), completion, ph::_1,
                                  ph::_2);
    // Only the pointer and size are passed on, so the caller keeps the bytes alive and unchanged
    // until completion. The write may take several steps; a second one started before it ends
    // could mix its bytes into this message.
    boost::asio::async_write(*m_channel, boost::asio::const_buffer(bytes.data, bytes.size),
                             IO::Channels::IStreamChannel::transfer_all_unchunked_t(bytes.size),
                             [channel, sent](const boost::system::error_code& error, std::size_t written) mutable {
                                 sent(error, written);
                             });
}

void StunTransportProtocolStreamBase::OnSent(const StunTransportSendCompletion& completion,
                                             const boost::system::error_code& error, std::size_t bytes)
{
    // On failure bytes may be above zero: part of the message can already have left before the
    // stream broke.
    if (error)
        LogFailure(error, " Send failed:");
    completion(MakeTransportError(error), bytes);
}

void StunTransportProtocolStreamBase::AsyncShutdownSendImpl(const StunTransportSendCompletion& completion)
{
    // The weak method supplies the transport as _1 and the stream's error as _2. shared_from_this
    // needs the transport to be owned by a shared_ptr already.
    m_managedChannel->AsyncShutdownWrite(Utility::MakeWeakMethod(
        shared_from_this(), boost::bind(&StunTransportProtocolStreamBase::OnShutdownSent, ph::_1, completion, ph::_2)));
}

void StunTransportProtocolStreamBase::OnShutdownSent(const StunTransportSendCompletion& completion,
                                                     const boost::system::error_code& error)
{
    if (error)
        LogFailure(error, " Shutdown send failed:");
    completion(MakeTransportError(error), 0);
}

void StunTransportProtocolStreamBase::CloseImpl()
{
    m_managedChannel->Close();
}

void StunTransportProtocolStreamBase::AbortImpl()
{
    m_managedChannel->Abort();
}

void StunTransportProtocolStreamBase::ReclaimImpl(const StunTransportReclaimCompletion& completion)
{
    // Released before the completion is posted, so that whoever takes the stream over in it finds
    // the transport's hold already gone.
    m_managedChannel->Release();
    boost::asio::post(m_channel->get_io_service(), completion);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
