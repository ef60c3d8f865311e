/*
 * Sends and receives a peer's datagrams through a UDP-relayed allocation whose own transport may
 * be UDP or a stream. AsyncSendTo frames the data as ChannelData when the peer has a bound channel
 * and otherwise wraps it in a Send indication. On the way in, a loop begun by StartReceive reads
 * channel frames, OnDataReceived takes data handed in from outside that loop, and both fill
 * m_receiveBuffer, which AsyncReceiveFrom drains. One timer serves all channel bindings: it fires
 * at the earliest event, sends the refreshes due and drops lapsed channels. m_bindingsMutex guards
 * the bindings and that timer's state, and requests go out after it is released.
 */
#include "Net/Turn/Client/TurnClientUdpAllocation.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageChannel.h"
#include "Net/Stun/StunStreamChannel.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/TurnChannelData.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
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

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

} // namespace

// Bounds the retries while another user holds the read: at 100 ms there are at most about ten a
// second.
const IO::RuntimeClock::duration TurnClientUdpAllocation::ReceiveRetryPause = boost::chrono::milliseconds(100);

// Start and StartReceive come after make_shared, because the read loop calls Self, which needs a
// shared_ptr to own the object.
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

// Any protocol other than UDP counts as a stream. That choice is fixed here and decides which
// channel is made, how reads are framed and how sends are padded.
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
    , m_channelTimer(IO::ManagedTimerFactory().CreateTimer(stunClient->GetIoService()))
    , m_channelTimerArmed(false)
    , m_nextChannelNumber(TurnChannelData::FirstChannelNumber)
    , m_receiveEnded(false)
    , m_receiveBuffer(stunClient->GetIoService())
    , m_readBuffer(boost::make_shared<Utility::SimpleBuffer>(TurnChannelData::MaxMessageSize))
{
    // One of the two managed channels is made and the other stays null, so code that uses either
    // must branch on m_stream first.
    if (m_stream)
        m_managedStreamChannel = boost::make_shared<IO::Channels::ManagedStreamChannel>(
            boost::make_shared<Stun::StunStreamChannel>(stunClient, transportId));
    else
        m_managedMessageChannel = boost::make_shared<IO::Channels::ManagedMessageChannel>(
            boost::make_shared<Stun::StunMessageChannel>(stunClient, transportId));
}

TurnClientUdpAllocation::~TurnClientUdpAllocation()
{
    // Ending the channel would end the transport below, which is not this
    // allocation's alone: one that replaced it on its route runs on it too. The
    // transport goes with the route's last registration; the read this allocation
    // still has parked ends as its application-data registration goes.
    if (m_managedStreamChannel)
        m_managedStreamChannel->Release();
    if (m_managedMessageChannel)
        m_managedMessageChannel->Release();
}

TurnClientUdpAllocationPtr TurnClientUdpAllocation::Self()
{
    return boost::static_pointer_cast<TurnClientUdpAllocation>(shared_from_this());
}

// 0 means that the peer has no channel; it cannot clash with a real one, as TURN channel numbers
// begin at 0x4000. The match is on the whole endpoint, so another port of the same address is
// another peer.
std::uint16_t TurnClientUdpAllocation::FindChannelNumber(const Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_bindingsMutex);
    for (const TurnClientChannelBinding& binding : m_bindings)
        if (binding.GetPeer() == peer)
            return binding.GetChannelNumber();
    return 0;
}

// When no binding has the number, the result is false and peer is left as it was.
bool TurnClientUdpAllocation::FindPeerByChannelNumber(std::uint16_t number, Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_bindingsMutex);
    for (const TurnClientChannelBinding& binding : m_bindings)
        if (binding.GetChannelNumber() == number)
        {
            peer = binding.GetPeer();
            return true;
        }
    return false;
}

// Asks for a channel and reports nothing back: until the server agrees, and also if it refuses,
// sends to the peer go on as Send indications. Two calls at once for one peer may both get past
// the first test; OnChannelBindResponse then keeps a single binding.
void TurnClientUdpAllocation::ChannelBind(const Stun::StunEndPoint& peer)
{
    if (IsExpired() || FindChannelNumber(peer) != 0)
        return;
    std::uint16_t number = 0;
    {
        Threading::ScopedLock lock(m_channelNumberMutex);
        // The counter only goes up, so this allocation gives no number to two peers, and a number
        // whose request fails is not used again. The call that takes the last number leaves the
        // counter one above it, and from then on new peers get no channel.
        if (m_nextChannelNumber > TurnChannelData::LastChannelNumber)
            return;
        number = static_cast<std::uint16_t>(m_nextChannelNumber++);
    }
    SendChannelBind(peer, number, &TurnClientUdpAllocation::OnChannelBindResponse);
}

// Serves both the first bind and the refreshes, which differ only in onAnswer. The callers hold no
// lock here, as the request goes into the STUN client.
void TurnClientUdpAllocation::SendChannelBind(const Stun::StunEndPoint& peer, std::uint16_t number,
                                              ChannelBindAnswer onAnswer)
{
    const boost::weak_ptr<TurnClientUdpAllocation> weakThis = Self();
    m_stunClient->SendRequest(m_transportId, TurnClientChannelBinding::MakeChannelBindRequest(peer, number),
                              [weakThis, peer, number, onAnswer](const Stun::StunRequestResult& result) {
                                  if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                                      ((*self).*onAnswer)(result, peer, number);
                              });
}

// The binding is entered only now, after the server's agreement, so AsyncSendTo cannot use a
// channel the server does not know yet.
void TurnClientUdpAllocation::OnChannelBindResponse(const Stun::StunRequestResult& result,
                                                    const Stun::StunEndPoint& peer, std::uint16_t number)
{
    if (result.kind != Stun::StunRequestResultKind::Success || FindChannelNumber(peer) != 0)
        return;
    // A successful ChannelBind installs the address's permission on the server too.
    AddPermission(peer.GetAddress());
    // Looked up again because the lock was free since FindChannelNumber: another answer for this
    // peer may have been entered in between, and one peer must not have two bindings.
    Threading::ScopedLock lock(m_bindingsMutex);
    for (const TurnClientChannelBinding& existing : m_bindings)
        if (existing.GetPeer() == peer)
            return;
    // The channel's time is counted from the arrival of the answer.
    m_bindings.emplace_back(peer, number, IO::RuntimeClock::now());
    ArmChannelTimerLocked(false);
}

// The caller holds m_bindingsMutex. The timer is set to the earliest NextEvent of all bindings.
// With events at 240 s and 300 s it waits for 240; a new binding due at 540 changes nothing, while
// removing the first moves the wait to 300. OnChannelTimer passes always as true, since its own
// wait has just completed although the armed flag and time still describe it.
void TurnClientUdpAllocation::ArmChannelTimerLocked(bool always)
{
    if (m_bindings.empty())
    {
        if (m_channelTimerArmed)
            m_channelTimer->Cancel();
        m_channelTimerArmed = false;
        return;
    }
    IO::RuntimeClock::time_point next = m_bindings.front().NextEvent();
    for (const TurnClientChannelBinding& binding : m_bindings)
        next = std::min(next, binding.NextEvent());
    // A wait for that very time is under way: its completion arms the next one.
    if (!always && m_channelTimerArmed && next == m_channelTimerAt)
        return;
    m_channelTimerAt = next;
    m_channelTimerArmed = true;
    // Setting a new time ends the wait under way, whose completion then comes with an error and is
    // ignored by OnChannelTimer.
    m_channelTimer->ExpiresAt(next);
    m_channelTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientUdpAllocation::OnChannelTimer));
}

void TurnClientUdpAllocation::OnChannelTimer(const boost::system::error_code& error)
{
    // A cancelled wait: a newer one, or none, has taken its place.
    if (error)
        return;
    // Copies, because the bindings may change once the lock is released and the requests are sent
    // after that.
    std::vector<TurnClientChannelBinding> due;
    {
        Threading::ScopedLock lock(m_bindingsMutex);
        const IO::RuntimeClock::time_point now = IO::RuntimeClock::now();
        // The index moves on only past an entry that stays. If entry 1 of three lapses, the former
        // entry 2 slides into its place, so the loop looks at index 1 again, now with a size of
        // two.
        for (std::size_t i = 0; i < m_bindings.size();)
        {
            switch (m_bindings[i].GetDeadline().OnTimer(now))
            {
            case TurnRefreshDeadline::Step::Send:
                due.push_back(m_bindings[i]);
                break;
            case TurnRefreshDeadline::Step::Lapse:
                // No answer within the channel's lifetime: the server has unbound it.
                LapseChannelLocked(i, make_error_code(Stun::StunFailureCode::TimedOut));
                continue;
            case TurnRefreshDeadline::Step::Wait:
            case TurnRefreshDeadline::Step::Retry: // not an outcome of a timer
                break;
            }
            ++i;
        }
        // Armed before the refreshes are sent, so the wait already runs while they are in flight
        // and a channel whose refresh goes unanswered still comes to its end.
        ArmChannelTimerLocked(true);
    }
    for (const TurnClientChannelBinding& binding : due)
        SendChannelBind(binding.GetPeer(), binding.GetChannelNumber(),
                        &TurnClientUdpAllocation::OnChannelRefreshResponse);
}

// Settles one refresh: a success renews the binding, a failure is put to the deadline, which may
// ask for a resend or a later retry, and anything else drops the channel.
void TurnClientUdpAllocation::OnChannelRefreshResponse(const Stun::StunRequestResult& result,
                                                       const Stun::StunEndPoint& peer, std::uint16_t number)
{
    {
        Threading::ScopedLock lock(m_bindingsMutex);
        // Searched for afresh, by number and peer together: indexes shift as other channels go,
        // and the peer may have been given a different number since.
        std::size_t i = 0;
        while (i < m_bindings.size() &&
               !(m_bindings[i].GetChannelNumber() == number && m_bindings[i].GetPeer() == peer))
            ++i;
        // A channel removed meanwhile refreshes nothing.
        if (i == m_bindings.size() || !m_bindings[i].GetDeadline().IsInFlight())
            return;
        TurnClientChannelBinding& binding = m_bindings[i];
        const IO::RuntimeClock::time_point now = IO::RuntimeClock::now();
        if (result.kind == Stun::StunRequestResultKind::Success)
        {
            binding.Granted(now);
            return ArmChannelTimerLocked(false);
        }
        // Set instead of sending on the spot, because SendChannelBind has to wait until the lock
        // of this block is released.
        bool resend = false;
        // A result that is neither Success nor Failure does not reach the deadline; resend stays
        // false and the channel lapses.
        if (result.kind == Stun::StunRequestResultKind::Failure)
            switch (binding.GetDeadline().OnFailure(now, result.failureCode))
            {
            case TurnRefreshDeadline::Step::Send:
                resend = true;
                break;
            case TurnRefreshDeadline::Step::Retry:
                // The binding stays usable, and the next attempt comes from the timer.
                return ArmChannelTimerLocked(false);
            case TurnRefreshDeadline::Step::Wait:
            case TurnRefreshDeadline::Step::Lapse:
                break;
            }
        if (!resend)
        {
            // Erasing leaves binding and i pointing at something else or at nothing, so only the
            // timer is touched afterwards.
            LapseChannelLocked(i, result.ToErrorCode());
            return ArmChannelTimerLocked(false);
        }
    }
    // Timed out: again at once; the timer still waits for the end of the grant.
    SendChannelBind(peer, number, &TurnClientUdpAllocation::OnChannelRefreshResponse);
}

// The caller holds m_bindingsMutex, passes a valid index and arms the timer afterwards. Once the
// channel is gone, AsyncSendTo falls back to Send indications for the peer, provided that its
// permission still holds.
void TurnClientUdpAllocation::LapseChannelLocked(std::size_t i, const boost::system::error_code& why)
{
    const TurnClientChannelBinding& binding = m_bindings[i];
    // The text is put together inside the condition, so nothing is built when the log does not
    // take this level.
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(why, m_transportId.text + " TURN channel " + std::to_string(binding.GetChannelNumber()) + " to " +
                     binding.GetPeer().ToString() + " lapsed");
    // Must follow the log call, which reads the number and the peer through a reference into the
    // vector.
    m_bindings.erase(m_bindings.begin() + static_cast<std::ptrdiff_t>(i));
}

// Forgets the channel on this side and sends the server nothing. The answer to a refresh in flight
// finds no entry and is ignored, and frames that still arrive with the number are read and
// dropped.
void TurnClientUdpAllocation::RemoveChannelBinding(const Stun::StunEndPoint& peer)
{
    Threading::ScopedLock lock(m_bindingsMutex);
    m_bindings.erase(std::remove_if(m_bindings.begin(), m_bindings.end(),
                                    [&](const TurnClientChannelBinding& binding) { return binding.GetPeer() == peer; }),
                     m_bindings.end());
    // The removed binding may have been the one the timer waits for, or the last one, in which
    // case the wait is cancelled.
    ArmChannelTimerLocked(false);
}

// Posts, so that the handler does not run inside the caller's own call, and reports 0 bytes.
void TurnClientUdpAllocation::PostResult(const TurnTransferCompletion& handler, Stun::StunFailureCode code)
{
    boost::asio::post(m_ioService, boost::bind(handler, make_error_code(code), std::size_t(0)));
}

void TurnClientUdpAllocation::AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                               const TurnTransferCompletion& handler)
{
    // Once the read loop has ended, or the allocation expired, a receive is refused here, with
    // buffer and sender left untouched.
    if (IsExpired() || m_receiveEnded)
    {
        PostResult(handler, Stun::StunFailureCode::TransportBroken);
        return;
    }
    m_receiveBuffer.AsyncReceiveFrom(buffer, sender, handler);
}

// Checks expiry, size and permission in that order, and the first that fails gives the error. A
// send without permission is refused here, as the caller would otherwise hear nothing of the loss.
void TurnClientUdpAllocation::AsyncSendTo(const Utility::ConstBufferDescriptor& data, const UdpEndPoint& udpPeer,
                                          const TurnTransferCompletion& handler)
{
    const Stun::StunEndPoint peer(udpPeer);
    if (IsExpired())
        return PostResult(handler, Stun::StunFailureCode::TransportBroken);
    // The conversion of n to a 16-bit length below relies on this bound.
    if (data.size > TurnChannelData::MaxPayload)
        return PostResult(handler, Stun::StunFailureCode::MessageTooLarge);
    if (!HasPermission(peer.GetAddress()))
        return PostResult(handler, Stun::StunFailureCode::NotAuthorized);
    const std::size_t n = data.size;
    // Looked up once, so a channel that comes or goes during the call cannot change the framing
    // halfway.
    const std::uint16_t number = FindChannelNumber(peer);
    if (number != 0)
    {
        // On a stream TURN rounds each frame up to four bytes: 5 bytes of data make 4 of header, 5
        // of data and 3 of padding, 12 in all, while the length in the header stays 5.
        const std::size_t padding = TurnChannelData::PaddingOf(n, m_stream);
        const std::size_t total = TurnChannelData::HeaderSize + n + padding;
        // The write outlives this call, so it gets its own copy of the frame and the caller's
        // memory is free again on return.
        const boost::shared_ptr<Utility::SimpleBuffer> message = boost::make_shared<Utility::SimpleBuffer>(total);
        std::uint8_t* out = message->GetData();
        TurnChannelData::WriteHeader(out, number, static_cast<std::uint16_t>(n));
        // An empty datagram may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0)
            std::memcpy(out + TurnChannelData::HeaderSize, data.data, n);
        std::memset(out + TurnChannelData::HeaderSize + n, 0, padding);
        // Turns the frame's byte count into the caller's. With 5 bytes sent in a frame of 12, a
        // full write gives min(12 - 4, 5) = 5, a write of 6 gives 2, and one of 3 gives 0, where
        // the unsigned subtraction would otherwise wrap round.
        const auto written = [handler, n](TurnClientUdpAllocation*, const boost::system::error_code& error,
                                          std::size_t bytes) {
            handler(error, bytes < TurnChannelData::HeaderSize ? 0 : std::min(bytes - TurnChannelData::HeaderSize, n));
        };
        if (m_stream)
        {
            // The stream's write takes a plain callback, so the closure does the weak lock itself;
            // a write that completes after the allocation has gone calls nothing.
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
    // Without a channel each datagram carries its peer's address as an attribute of a Send
    // indication.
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
    // An indication has no answer, so success with n bytes means that it was handed to the STUN
    // client, not that it reached the peer.
    boost::asio::post(m_ioService, boost::bind(handler, boost::system::error_code(), n));
}

// Data from an address without a permission is dropped silently. Channel frames do not pass
// through here: the read loop goes by their binding instead.
void TurnClientUdpAllocation::OnDataReceived(const Stun::StunEndPoint& peer,
                                             const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                             std::size_t length)
{
    if (!HasPermission(peer.GetAddress()))
        return;
    m_receiveBuffer.PushDatagram(boost::system::error_code(), buffer, offset, length, peer.ToUdpEndpoint());
}

// Starts one read; its completion starts the next, so two reads are not under way at once in
// m_readBuffer. A stream has to give the header first, as the header tells how much data follows,
// while a datagram comes whole.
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

// A datagram that is malformed or names an unbound channel is dropped and reading goes on, since
// the next one stands by itself. On a stream such a fault in the header ends the receive.
void TurnClientUdpAllocation::OnDatagramRead(const boost::system::error_code& error, std::size_t bytes)
{
    std::uint16_t number = 0;
    std::uint16_t length = 0;
    Stun::StunEndPoint peer;
    // Pushed before any new read is started, because that read reuses m_readBuffer.
    if (!error && TurnChannelData::ReadDatagram(m_readBuffer->GetData(), bytes, number, length) &&
        FindPeerByChannelNumber(number, peer))
        m_receiveBuffer.PushDatagram(boost::system::error_code(), *m_readBuffer, TurnChannelData::HeaderSize, length,
                                     peer.ToUdpEndpoint());
    // Once the allocation has ended its receivers have heard so.
    if (GetLifetime() == 0 || IsExpired())
        return;
    // A cancelled read: the user of the key that left may have freed its place.
    if (!error || error == boost::asio::error::operation_aborted)
        return StartReceive();
    // Another user of the key (an allocation this one replaced on the route) has its
    // read parked there: ask again after a pause rather than spin on the refusal.
    if (error == boost::asio::error::already_started)
    {
        // Made at the first refusal, as most allocations may not meet one, and used again for
        // later ones.
        if (!m_receiveRetryTimer)
            m_receiveRetryTimer = IO::ManagedTimerFactory().CreateTimer(m_ioService);
        m_receiveRetryTimer->ExpiresFromNow(ReceiveRetryPause);
        m_receiveRetryTimer->AsyncWait(Utility::MakeWeakMethod(this, &TurnClientUdpAllocation::OnReceiveRetryTimer));
        return;
    }
    // NoTransport, the transport's failure: the same answer would come at once again.
    EndReceive(error);
}

void TurnClientUdpAllocation::OnReceiveRetryTimer(const boost::system::error_code& error)
{
    // Tested again because the allocation may have ended during the pause; a cancelled wait starts
    // nothing.
    if (!error && GetLifetime() != 0 && !IsExpired())
        StartReceive();
}

// First half of a stream frame. Unlike the datagram side it does not retry after an error: a
// header that came in part, or not at all, leaves no known place to go on from.
void TurnClientUdpAllocation::OnStreamHeaderRead(const boost::system::error_code& error, std::size_t bytes)
{
    if (error || bytes != TurnChannelData::HeaderSize)
        return EndReceive(error ? error : make_error_code(boost::asio::error::eof));
    std::uint16_t number = 0;
    std::uint16_t length = 0;
    TurnChannelData::ReadHeader(m_readBuffer->GetData(), number, length);
    // The transport below hands up each frame's header and data, its padding
    // consumed: a header that names no channel means the stream is out of step for
    // good.
    if (!TurnChannelData::IsChannelNumber(number))
        return EndReceive(make_error_code(Stun::StunFailureCode::TransportBroken));
    Stun::StunEndPoint peer;
    // Resolved from the header and carried along, so a binding that is removed while the data is
    // read does not change where this frame goes.
    const bool bound = FindPeerByChannelNumber(number, peer);
    // The data goes right behind the header in the same buffer. It is read for an unbound channel
    // too, as the next header comes after it.
    m_managedStreamChannel->AsyncRead(
        m_readBuffer, TurnChannelData::HeaderSize, length,
        [weakThis = boost::weak_ptr<TurnClientUdpAllocation>(Self()), bound,
         peer](const boost::system::error_code& readError, std::size_t read) {
            if (const TurnClientUdpAllocationPtr self = weakThis.lock())
                self->OnStreamDataRead(readError, read, bound, peer);
        });
}

// Second half of a stream frame: hands the data up when the channel was bound, drops it otherwise,
// and then goes back for the next header.
void TurnClientUdpAllocation::OnStreamDataRead(const boost::system::error_code& error, std::size_t bytes, bool bound,
                                               const Stun::StunEndPoint& peer)
{
    // Nothing of a frame that the stream cut is data.
    if (error)
        return EndReceive(error);
    if (bound)
        m_receiveBuffer.PushDatagram(error, *m_readBuffer, TurnChannelData::HeaderSize, bytes, peer.ToUdpEndpoint());
    StartReceive();
}

// The exchange lets only the first call through, so the end is logged and pushed to the receivers
// once.
void TurnClientUdpAllocation::EndReceive(const boost::system::error_code& why)
{
    // No datagram will come again: a receive that waits, and every later one, hears
    // so instead of waiting for good.
    if (m_receiveEnded.exchange(true))
        return;
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
        log(why, m_transportId.text + " TURN receive ended");
    static const std::uint8_t none[1] = {0};
    // The receivers get TransportBroken whatever the cause was; the cause itself goes to the log
    // alone.
    m_receiveBuffer.PushDatagram(make_error_code(Stun::StunFailureCode::TransportBroken),
                                 Utility::ConstBufferDescriptor(none, 0), 0, 0, UdpEndPoint());
}

// m_receiveEnded needs no setting here: AsyncReceiveFrom tests IsExpired as well and turns later
// receives away by that.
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
