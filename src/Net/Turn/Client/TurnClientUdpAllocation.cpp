#include "Net/Turn/Client/TurnClientUdpAllocation.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageChannel.h"
#include "Net/Stun/StunStreamChannel.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/TurnChannelData.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

TurnClientUdpAllocationPtr TurnClientUdpAllocation::Create(const Stun::IStunClientPtr& stunClient,
                                                           const Stun::StunTransportId& transportId,
                                                           const Stun::StunFullRoutePtr& route,
                                                           const Stun::StunEndPoint& relayed, std::uint32_t lifetime)
{
    const TurnClientUdpAllocationPtr allocation =
        boost::make_shared<TurnClientUdpAllocation>(stunClient, transportId, route, relayed, lifetime);
    allocation->Start();
    allocation->StartReceive();
    return allocation;
}

TurnClientUdpAllocation::TurnClientUdpAllocation(const Stun::IStunClientPtr& stunClient,
                                                 const Stun::StunTransportId& transportId,
                                                 const Stun::StunFullRoutePtr& route,
                                                 const Stun::StunEndPoint& relayed, std::uint32_t lifetime)
    : TurnClientAllocation(stunClient, transportId, route, relayed, lifetime)
    , m_bindingsMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_channelNumberMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_applicationData(boost::make_shared<Stun::StunChannelApplicationData>(stunClient, transportId, route))
    , m_stream(transportId.GetProtocolType() != Stun::StunProtocolType::Udp)
    , m_ioService(stunClient->GetIoService())
    , m_nextChannelNumber(TurnChannelData::FirstChannelNumber)
    , m_streamReceiveEnded(false)
    , m_receiveBuffer(stunClient->GetIoService())
    , m_readBuffer(boost::make_shared<Utility::SimpleBuffer>(TurnChannelData::MaxMessageSize))
{
    if (m_stream)
        m_managedStreamChannel = boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Stun::StunStreamChannel>(stunClient, transportId));
    else
        m_managedMessageChannel = boost::make_shared<IO::Channels::ManagedMessageChannel>(
            boost::make_shared<Stun::StunMessageChannel>(stunClient, transportId));
}

TurnClientUdpAllocation::~TurnClientUdpAllocation() = default;

TurnClientUdpAllocationPtr TurnClientUdpAllocation::Self()
{
    return boost::static_pointer_cast<TurnClientUdpAllocation>(shared_from_this());
}

std::uint16_t TurnClientUdpAllocation::FindChannelNumber(const Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_bindingsMutex);
    for (const ITurnClientChannelBindingPtr& binding : m_bindings)
        if (binding->GetPeer() == peer)
            return binding->GetChannelNumber();
    return 0;
}

bool TurnClientUdpAllocation::FindPeerByChannelNumber(std::uint16_t number, Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_bindingsMutex);
    for (const ITurnClientChannelBindingPtr& binding : m_bindings)
        if (binding->GetChannelNumber() == number)
        {
            peer = binding->GetPeer();
            return true;
        }
    return false;
}

void TurnClientUdpAllocation::ChannelBind(const Stun::StunEndPoint& peer)
{
    if (IsExpired() || FindChannelNumber(peer) != 0)
        return;
    std::uint16_t number = 0;
    {
        Threading::ScopedLock lock(m_channelNumberMutex);
        if (m_nextChannelNumber > TurnChannelData::LastChannelNumber)
            return;
        number = static_cast<std::uint16_t>(m_nextChannelNumber++);
    }
    const boost::weak_ptr<TurnClientUdpAllocation> weakThis = Self();
    m_stunClient->SendRequest(m_transportId, TurnClientChannelBinding::MakeChannelBindRequest(peer, number),
                              [weakThis, peer, number](const Stun::StunRequestResult& result) {
                                  if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                                      self->OnChannelBindResponse(result, peer, number);
                              });
}

void TurnClientUdpAllocation::OnChannelBindResponse(const Stun::StunRequestResult& result,
                                                    const Stun::StunEndPoint& peer, std::uint16_t number)
{
    if (result.kind != Stun::StunRequestResultKind::Success || FindChannelNumber(peer) != 0)
        return;
    // A successful ChannelBind installs the address's permission on the server too.
    AddPermission(peer.GetAddress());
    const boost::weak_ptr<TurnClientUdpAllocation> weakThis = Self();
    const ITurnClientChannelBindingPtr binding = TurnClientChannelBinding::Create(
        m_stunClient, m_transportId, peer, number,
        [weakThis](const Stun::StunEndPoint& lapsedPeer, std::uint16_t lapsedNumber) {
            if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                self->OnChannelLapsed(lapsedPeer, lapsedNumber);
        });
    Threading::ScopedLock lock(m_bindingsMutex);
    for (const ITurnClientChannelBindingPtr& existing : m_bindings)
        if (existing->GetPeer() == peer)
            return;
    m_bindings.push_back(binding);
}

void TurnClientUdpAllocation::OnChannelLapsed(const Stun::StunEndPoint& peer, std::uint16_t number)
{
    std::vector<ITurnClientChannelBindingPtr> removed;
    {
        Threading::ScopedLock lock(m_bindingsMutex);
        const auto lapsed = std::stable_partition(m_bindings.begin(), m_bindings.end(), [&](const auto& binding) {
            return !(binding->GetChannelNumber() == number && binding->GetPeer() == peer);
        });
        removed.assign(lapsed, m_bindings.end());
        m_bindings.erase(lapsed, m_bindings.end());
    }
}

void TurnClientUdpAllocation::RemoveChannelBinding(const Stun::StunEndPoint& peer)
{
    // Bindings end outside the lock: their timers go with them.
    std::vector<ITurnClientChannelBindingPtr> removed;
    {
        Threading::ScopedLock lock(m_bindingsMutex);
        const auto gone = std::stable_partition(m_bindings.begin(), m_bindings.end(),
                                                [&](const auto& binding) { return !(binding->GetPeer() == peer); });
        removed.assign(gone, m_bindings.end());
        m_bindings.erase(gone, m_bindings.end());
    }
}

void TurnClientUdpAllocation::PostResult(const TurnTransferCompletion& handler, Stun::StunFailureCode code)
{
    boost::asio::post(m_ioService, boost::bind(handler, make_error_code(code), std::size_t(0)));
}

void TurnClientUdpAllocation::AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                               const TurnTransferCompletion& handler)
{
    if (IsExpired() || m_streamReceiveEnded)
    {
        PostResult(handler, Stun::StunFailureCode::TransportBroken);
        return;
    }
    m_receiveBuffer.AsyncReceiveFrom(buffer, sender, handler);
}

void TurnClientUdpAllocation::AsyncSendTo(const Utility::ConstBufferDescriptor& data, const UdpEndPoint& udpPeer,
                                          const TurnTransferCompletion& handler)
{
    const Stun::StunEndPoint peer(udpPeer);
    if (IsExpired())
        return PostResult(handler, Stun::StunFailureCode::TransportBroken);
    if (data.size > TurnChannelData::MaxPayload)
        return PostResult(handler, Stun::StunFailureCode::MessageTooLarge);
    if (!HasPermission(peer.GetAddress()))
        return PostResult(handler, Stun::StunFailureCode::NotAuthorized);
    const std::size_t n = data.size;
    const std::uint16_t number = FindChannelNumber(peer);
    if (number != 0)
    {
        const std::size_t padding = TurnChannelData::PaddingOf(n, m_stream);
        const std::size_t total = TurnChannelData::HeaderSize + n + padding;
        const boost::shared_ptr<Utility::SimpleBuffer> message = boost::make_shared<Utility::SimpleBuffer>(total);
        std::uint8_t* out = message->GetData();
        TurnChannelData::WriteHeader(out, number, static_cast<std::uint16_t>(n));
        if (n != 0)
            std::memcpy(out + TurnChannelData::HeaderSize, data.data, n);
        std::memset(out + TurnChannelData::HeaderSize + n, 0, padding);
        const auto written = [handler, n](TurnClientUdpAllocation*, const boost::system::error_code& error,
                                          std::size_t bytes) {
            handler(error, bytes < TurnChannelData::HeaderSize ? 0 : std::min(bytes - TurnChannelData::HeaderSize, n));
        };
        if (m_stream)
        {
            const boost::weak_ptr<TurnClientUdpAllocation> weakThis = Self();
            m_managedStreamChannel->AsyncWrite(
                message, 0, total, [weakThis, written](const boost::system::error_code& error, std::size_t bytes) {
                    if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                        written(self.get(), error, bytes);
                });
        }
        else
        {
            m_managedMessageChannel->AsyncWriteMessage(message, 0, total, Self(), written);
        }
        return;
    }
    const Stun::IStunMessagePtr indication =
        Stun::CreateStunMessage(Stun::StunMessageClass::Indication, Stun::StunMessageMethod::Send);
    StunAttributeSerializerXorPeerAddress& address = *StunAttributeSerializerXorPeerAddress::Instance();
    address.SetIPEndPoint(peer.ToIPEndPoint());
    indication->AddAttribute(address);
    StunAttributeSerializerData& payload = *StunAttributeSerializerData::Instance();
    // The serializer only reads from the range: the bytes are copied into the indication.
    payload.SetValue(Utility::MutableBufferDescriptor(const_cast<std::uint8_t*>(data.data), n), 0, n);
    indication->AddAttribute(payload);
    m_stunClient->SendIndication(m_transportId, indication);
    boost::asio::post(m_ioService, boost::bind(handler, boost::system::error_code(), n));
}

void TurnClientUdpAllocation::OnDataReceived(const Stun::StunEndPoint& peer,
                                             const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                             std::size_t length)
{
    if (!HasPermission(peer.GetAddress()))
        return;
    m_receiveBuffer.PushDatagram(boost::system::error_code(), buffer, offset, length, peer.ToUdpEndpoint());
}

void TurnClientUdpAllocation::StartReceive()
{
    if (m_stream)
        m_managedStreamChannel->AsyncRead(
            m_readBuffer, 0, TurnChannelData::HeaderSize,
            [weakThis = boost::weak_ptr<TurnClientUdpAllocation>(Self())](const boost::system::error_code& error,
                                                                          std::size_t bytes) {
                if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                    self->OnStreamHeaderRead(error, bytes);
            });
    else
        m_managedMessageChannel->AsyncReadMessage(m_readBuffer, 0, m_readBuffer->GetSize(), Self(),
                                                  &TurnClientUdpAllocation::OnDatagramRead);
}

void TurnClientUdpAllocation::OnDatagramRead(const boost::system::error_code& error, std::size_t bytes)
{
    std::uint16_t number = 0;
    std::uint16_t length = 0;
    Stun::StunEndPoint peer;
    if (!error && TurnChannelData::ReadDatagram(m_readBuffer->GetData(), bytes, number, length) &&
        FindPeerByChannelNumber(number, peer))
        m_receiveBuffer.PushDatagram(boost::system::error_code(), *m_readBuffer, TurnChannelData::HeaderSize, length,
                                     peer.ToUdpEndpoint());
    if (GetLifetime() != 0 && !IsExpired())
        StartReceive();
}

void TurnClientUdpAllocation::OnStreamHeaderRead(const boost::system::error_code& error, std::size_t bytes)
{
    if (error || bytes != TurnChannelData::HeaderSize)
        return EndStreamReceive();
    std::uint16_t number = 0;
    std::uint16_t length = 0;
    TurnChannelData::ReadHeader(m_readBuffer->GetData(), number, length);
    // The transport below hands up each frame's header and data, its padding
    // consumed: a header that names no channel means the stream is out of step for
    // good.
    if (!TurnChannelData::IsChannelNumber(number))
        return EndStreamReceive();
    Stun::StunEndPoint peer;
    const bool bound = FindPeerByChannelNumber(number, peer);
    m_managedStreamChannel->AsyncRead(
        m_readBuffer, TurnChannelData::HeaderSize, length,
        [weakThis = boost::weak_ptr<TurnClientUdpAllocation>(Self()), bound,
         peer](const boost::system::error_code& readError, std::size_t read) {
            if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                self->OnStreamDataRead(readError, read, bound, peer);
        });
}

void TurnClientUdpAllocation::OnStreamDataRead(const boost::system::error_code& error, std::size_t bytes, bool bound,
                                               const Stun::StunEndPoint& peer)
{
    // Nothing of a frame that the stream cut is data.
    if (error)
        return EndStreamReceive();
    if (bound)
        m_receiveBuffer.PushDatagram(error, *m_readBuffer, TurnChannelData::HeaderSize, bytes, peer.ToUdpEndpoint());
    StartReceive();
}

void TurnClientUdpAllocation::EndStreamReceive()
{
    // No datagram will come again: a receive that waits, and every later one, hears
    // so instead of waiting for good.
    if (m_streamReceiveEnded.exchange(true))
        return;
    static const std::uint8_t none[1] = {0};
    m_receiveBuffer.PushDatagram(make_error_code(Stun::StunFailureCode::TransportBroken),
                                 Utility::ConstBufferDescriptor(none, 0), 0, 0, UdpEndPoint());
}

void TurnClientUdpAllocation::OnExpired()
{
    // A receive that waits for data hears that none will come.
    static const std::uint8_t none[1] = {0};
    m_receiveBuffer.PushDatagram(make_error_code(Stun::StunFailureCode::TransportBroken),
                                 Utility::ConstBufferDescriptor(none, 0), 0, 0, UdpEndPoint());
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
