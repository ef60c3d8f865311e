/*
 * Turns a byte stream into a packet transport. A receive runs in two steps: AsyncReceiveImpl reads
 * the length, OnHeader uses it to size the body read, and both steps end in Deliver, which calls
 * the completion. Received packets share one buffer, so a packet has to be used up before the next
 * receive starts; each send has a buffer of its own. The callbacks are bound through
 * shared_from_this, so the object must be owned by a shared_ptr before any read, write or shutdown
 * starts.
 */
#pragma once

// A stream transport that carries STUN and application data alike in frames of a
// 2-byte big-endian length and up to 65,535 bytes, as the ICE-TCP transport
// delivers them (RFC 4571). It receives every frame unclassified, so that the TCP
// router tells STUN from data itself; a failure while reading a frame's header is
// of type Unclassified, one inside a frame's body of type ApplicationData. Every
// stream error is scope Remote, TransportBroken; a packet over 65,535 bytes is
// refused (posted, scope Message, MessageTooLarge). For the router's tests and
// benchmark: the raw TCP transport carries no application data.

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunFailureCode.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <cstring>
#include <limits>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

class StunFramingTestTransport : public IStunTransportProtocol,
                                 public boost::enable_shared_from_this<StunFramingTestTransport>
{
public:
    // The largest value that two length bytes can hold; the length bytes themselves are not
    // counted.
    static constexpr std::size_t MaxFrame = 65535;

    // The channel is kept beside its managed wrapper to supply the io_service, while reads, writes
    // and closing go through the wrapper. The receive buffer is allocated once for the largest
    // frame, 2 + 65535 = 65537 bytes, so receives never resize it.
    StunFramingTestTransport(const IO::Channels::IStreamChannelPtr& channel, const StunEndPoint& local,
                             const StunEndPoint& remote)
        : m_channel(channel)
        , m_managed(boost::make_shared<IO::Channels::ManagedStreamChannel>(channel))
        , m_id(local, remote)
        , m_receiveBuffer(boost::make_shared<Utility::SimpleBuffer>(2 + MaxFrame))
        , m_description("[StunFramingTestTransport " + local.ToString() + " " + remote.ToString() + "]")
    {
    }

    // The 2-byte frame of bytes.
    static std::string Frame(const std::string& bytes)
    {
        // Needs at most MaxFrame bytes of input. For 300 bytes the prefix is 0x01 0x2C, since 300
        // = 1 * 256 + 44.
        const char length[2] = {static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xFF)};
        return std::string(length, 2) + bytes;
    }

private:
    IO::io_service& GetIoServiceImpl() override { return m_channel->get_io_service(); }
    StunProtocolType GetProtocolTypeImpl() override { return StunProtocolType::Tcp; }
    StunAddressFamily GetAddressFamilyImpl() override { return m_id.local.GetAddress().GetFamily(); }
    const StunEndPoint& GetLocalEndPointImpl() override { return m_id.local; }
    const StunEndPoint& GetRemoteEndPointImpl() override { return m_id.remote; }
    const std::string& GetDescriptionImpl() override { return m_description; }
    int GetLockLevelImpl() override { return m_managed->GetLockLevel(); }
    std::size_t GetMaxMessageSizeImpl() override { return MaxFrame; }

    // Reads just the length, to offset 0. The completion is bound into the handler and travels
    // with the read, so no pending receive is stored in the object.
    void AsyncReceiveImpl(const StunTransportReceiveCompletion& completion) override
    {
        namespace ph = boost::placeholders;
        m_managed->AsyncRead(m_receiveBuffer, 0, 2,
                             Utility::MakeWeakMethod(shared_from_this(),
                                                     boost::bind(&StunFramingTestTransport::OnHeader, ph::_1,
                                                                 completion, ph::_2, ph::_3)));
    }
    void OnHeader(const StunTransportReceiveCompletion& completion, const boost::system::error_code& error,
                  std::size_t bytes)
    {
        // After an error the two length bytes may not have been filled in, so they must not be
        // decoded.
        if (error)
            return Deliver(completion, error, StunPacketType::Unclassified, bytes);
        // The high byte comes first: 0x01 0x2C gives 256 + 44 = 300.
        const std::size_t length = (std::size_t(m_receiveBuffer->GetData()[0]) << 8) | m_receiveBuffer->GetData()[1];
        // An empty frame has no body to wait for, so it is delivered at once as a successful
        // packet of length 0.
        if (length == 0)
            return Deliver(completion, error, StunPacketType::Unclassified, 0);
        namespace ph = boost::placeholders;
        // The body goes behind the length bytes. The length comes from two bytes and is at most
        // 65535, so offset 2 plus the length always fits the buffer.
        m_managed->AsyncRead(m_receiveBuffer, 2, length,
                             Utility::MakeWeakMethod(shared_from_this(),
                                                     boost::bind(&StunFramingTestTransport::OnBody, ph::_1,
                                                                 completion, ph::_2, ph::_3)));
    }
    void OnBody(const StunTransportReceiveCompletion& completion, const boost::system::error_code& error,
                std::size_t bytes)
    {
        Deliver(completion, error, error ? StunPacketType::ApplicationData : StunPacketType::Unclassified, bytes);
    }
    // The single exit of the receive path. A null failure pointer tells the completion that the
    // receive succeeded.
    void Deliver(const StunTransportReceiveCompletion& completion, const boost::system::error_code& error,
                 StunPacketType type, std::size_t length)
    {
        const StunTransportErrorPtr failure =
            error ? boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                           StunFailureCode::TransportBroken, error)
                  : StunTransportErrorPtr();
        // The descriptor covers the whole receive buffer; the offset 2 and the length mark the
        // packet inside it. The next receive writes over these bytes.
        completion(failure, type, m_id.local, boost::optional<StunTransportId>(m_id),
                   Utility::ConstBufferDescriptor(*m_receiveBuffer), 2, length);
    }

    // The packet type and the destination are ignored: STUN and data are framed alike, and the
    // stream has one peer.
    void AsyncSendImpl(StunPacketType, const Utility::ConstBufferDescriptor& bytes, const StunEndPoint&,
                       const StunTransportSendCompletion& completion) override
    {
        // 65535 bytes pass and 65536 do not, since the length would no longer fit its two bytes.
        if (bytes.size > MaxFrame)
        {
            // Posting keeps the completion from running inside the caller's own send call.
            boost::asio::post(GetIoServiceImpl(),
                              boost::bind(completion,
                                          boost::make_shared<StunTransportError>(StunTransportErrorScope::Message,
                                                                                 StunFailureCode::MessageTooLarge),
                                          std::size_t(0)));
            return;
        }
        // Prefix and payload are copied into one buffer and handed over in a single write, so the
        // two parts of a frame cannot be separated by another send, and the caller's bytes are not
        // needed once this call returns.
        const auto frame = boost::make_shared<Utility::SimpleBuffer>(2 + bytes.size);
        frame->GetData()[0] = static_cast<std::uint8_t>(bytes.size >> 8);
        frame->GetData()[1] = static_cast<std::uint8_t>(bytes.size & 0xFF);
        // An empty packet may come with a null data pointer, which memcpy must not be given even
        // for zero bytes. Its frame is two zero bytes.
        if (bytes.size != 0)
            std::memcpy(frame->GetData() + 2, bytes.data, bytes.size);
        namespace ph = boost::placeholders;
        m_managed->AsyncWrite(frame, 0, frame->GetSize(),
                              Utility::MakeWeakMethod(shared_from_this(),
                                                      boost::bind(&StunFramingTestTransport::OnSent, ph::_1,
                                                                  completion, ph::_2, ph::_3)));
    }
    void OnSent(const StunTransportSendCompletion& completion, const boost::system::error_code& error,
                std::size_t bytes)
    {
        // The caller is told payload bytes, without the prefix: 102 written bytes are reported as
        // 100. A write that stopped inside the prefix reports 0, as the unsigned subtraction would
        // otherwise wrap around.
        completion(error ? boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                                  StunFailureCode::TransportBroken, error)
                         : StunTransportErrorPtr(),
                   bytes < 2 ? 0 : bytes - 2);
    }
    void AsyncShutdownSendImpl(const StunTransportSendCompletion& completion) override
    {
        namespace ph = boost::placeholders;
        m_managed->AsyncShutdownWrite(Utility::MakeWeakMethod(
            shared_from_this(), boost::bind(&StunFramingTestTransport::OnShutdown, ph::_1, completion, ph::_2)));
    }
    // A shutdown carries no payload, so the count is 0 whether it succeeded or failed.
    void OnShutdown(const StunTransportSendCompletion& completion, const boost::system::error_code& error)
    {
        completion(error ? boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote,
                                                                  StunFailureCode::TransportBroken, error)
                         : StunTransportErrorPtr(),
                   0);
    }
    void CloseImpl() override { m_managed->Close(); }
    void AbortImpl() override { m_managed->Abort(); }
    // The managed channel is released first and the completion posted afterwards, so it does not
    // run inside this call. The posted handler is the completion alone and does not depend on this
    // object still existing.
    void ReclaimImpl(const StunTransportReclaimCompletion& completion) override
    {
        m_managed->Release();
        boost::asio::post(GetIoServiceImpl(), completion);
    }

    const IO::Channels::IStreamChannelPtr m_channel;
    const boost::shared_ptr<IO::Channels::ManagedStreamChannel> m_managed;
    const StunTransportId m_id;
    const boost::shared_ptr<Utility::SimpleBuffer> m_receiveBuffer;
    const std::string m_description;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
