/*
 * Carries datagrams between a transmitter and the transport interface without looking at their
 * content. A receive passes from AsyncReceiveImpl through a reusable handler to OnReceived, which
 * names the sender and calls the stored completion; buffer, sender endpoint and completion are
 * single members, so receives must follow one another. Sends keep their completion in their own
 * handler and may overlap. Receiving, closing and reclaiming go through the managed wrapper, while
 * sending uses the transmitter directly, which is why sends go on after a reclaim.
 */
#include "Net/Stun/StunTransportProtocolRawUdp.h"

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"
#include "Net/Sockets/Datagrams/ManagedDatagramTransmitter.h"
#include "Net/Sockets/Datagrams/WeakDatagramReceiveHandler.h"
#include "Net/Stun/StunUdpTransportErrors.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Stun";

// Gives OnReceived an empty id to point at when the sender is unknown, so that both cases pass the
// id by reference.
const boost::optional<StunTransportId> NoTransportId;

// One receive handler for all receives: the transmitter copies its completion on
// every receive, and a single shared reference is what boost::function keeps in
// place.
class SharedDatagramCompletion
{
public:
    explicit SharedDatagramCompletion(const boost::shared_ptr<const Sockets::Datagrams::DatagramCompletion>& inner)
        : m_inner(inner)
    {
    }

    void operator()(const boost::system::error_code& error, std::size_t bytes) const { (*m_inner)(error, bytes); }

private:
    boost::shared_ptr<const Sockets::Datagrams::DatagramCompletion> m_inner;
};

} // namespace

using Sockets::Datagrams::ManagedDatagramTransmitter;
using Sockets::Datagrams::WeakDatagramReceiveHandler;

// Both transmitter members refer to the same object; the managed one adds the state that
// ReclaimImpl gives up. The buffer and the sender endpoint are separate shared blocks because the
// receive handler is given them beside the transport itself.
StunTransportProtocolRawUdp::StunTransportProtocolRawUdp(
    const boost::shared_ptr<Sockets::Datagrams::IDatagramTransmitter>& transmitter, const StunEndPoint& local,
    const std::string& description)
    : m_transmitter(transmitter)
    , m_managedTransmitter(boost::make_shared<ManagedDatagramTransmitter>(transmitter))
    , m_local(local)
    , m_receiveBuffer(boost::make_shared<Utility::SimpleBuffer>(ReceiveBufferSize))
    , m_sender(boost::make_shared<UdpEndPoint>())
    , m_description(description)
{
}

// No close call is needed here: closing on destruction is left to m_managedTransmitter, which
// stops doing so once ReclaimImpl has released it.
StunTransportProtocolRawUdp::~StunTransportProtocolRawUdp() = default;

IO::io_service& StunTransportProtocolRawUdp::GetIoServiceImpl()
{
    return m_transmitter->GetIoService();
}

StunProtocolType StunTransportProtocolRawUdp::GetProtocolTypeImpl()
{
    return StunProtocolType::Udp;
}

StunAddressFamily StunTransportProtocolRawUdp::GetAddressFamilyImpl()
{
    return m_local.GetAddress().GetFamily();
}

const StunEndPoint& StunTransportProtocolRawUdp::GetLocalEndPointImpl()
{
    return m_local;
}

const StunEndPoint& StunTransportProtocolRawUdp::GetRemoteEndPointImpl()
{
    // An unconnected transport has no single peer, so the local endpoint stands in; the real
    // sender comes with each datagram as its transport id.
    return m_local;
}

const std::string& StunTransportProtocolRawUdp::GetDescriptionImpl()
{
    return m_description;
}

int StunTransportProtocolRawUdp::GetLockLevelImpl()
{
    return m_transmitter->GetLockLevel();
}

std::size_t StunTransportProtocolRawUdp::GetMaxMessageSizeImpl()
{
    // 65,535 less the 20-byte IPv4 header and the 8-byte UDP header gives 65,507.
    return MaxMessageSize;
}

void StunTransportProtocolRawUdp::AsyncReceiveImpl(const StunTransportReceiveCompletion& completion)
{
    // False once ReclaimImpl has run. The failure is posted, so the completion does not run inside
    // this call, and it reports zero bytes.
    if (!m_managedTransmitter->IsHolding())
    {
        // The socket belongs to whoever reclaimed it: a receive here would take its
        // datagrams away.
        boost::asio::post(m_transmitter->GetIoService(),
                          boost::bind(completion,
                                      boost::make_shared<StunTransportError>(StunTransportErrorScope::Transport,
                                                                             StunFailureCode::TransportBroken),
                                      StunPacketType::Unclassified, m_local, boost::optional<StunTransportId>(),
                                      Utility::ConstBufferDescriptor(*m_receiveBuffer), std::size_t(0),
                                      std::size_t(0)));
        return;
    }
    // Made here and not in the constructor, because shared_from_this works only once a shared_ptr
    // owns the object.
    if (!m_receiveHandler)
        m_receiveHandler = SharedDatagramCompletion(boost::make_shared<const Sockets::Datagrams::DatagramCompletion>(
            WeakDatagramReceiveHandler<StunTransportProtocolRawUdp>(
                m_transmitter, m_receiveBuffer, m_sender, shared_from_this(),
                boost::bind(&StunTransportProtocolRawUdp::OnReceived, boost::placeholders::_1,
                            boost::placeholders::_2, boost::placeholders::_3))));
    // Stored before the receive starts, since OnReceived gets no completion as an argument and
    // looks for it here. A second receive begun too early would overwrite it.
    m_receiveCompletion = completion;
    // Only the address tells whether the socket wrote a sender; its port stays.
    m_sender->address(boost::asio::ip::address_v4());
    m_managedTransmitter->AsyncReceiveFrom(m_receiveBuffer, 0, ReceiveBufferSize, *m_sender, m_receiveHandler);
}

void StunTransportProtocolRawUdp::OnReceived(const boost::system::error_code& error, std::size_t bytes)
{
    // Taken out first: the completion may start the next receive, which sets a new one.
    StunTransportReceiveCompletion completion;
    completion.swap(m_receiveCompletion);
    const bool senderKnown = !m_sender->address().is_unspecified();
    if (error)
    {
        // The text is put together only when the log test passes; the sender is named only if
        // known, so a stale port is not printed with an empty address.
        if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
            log(error, senderKnown ? m_description + " Receive failed from " + StunEndPoint(*m_sender).ToString() + ":"
                                   : m_description + " Receive failed:");
    }
    const boost::optional<StunTransportId>* transportId = &NoTransportId;
    if (senderKnown)
    {
        // The scope id is cleared before the comparison because the stored remote has none;
        // otherwise a link-local IPv6 sender could differ from its own cached id each time. For
        // datagrams from A, A and B, the id is built for the first and the third.
        StunEndPoint remote(*m_sender);
        remote.ClearScopeId();
        if (!m_transportId || m_transportId->remote != remote)
            m_transportId = StunTransportId(m_local, remote);
        transportId = &m_transportId;
    }
    // The descriptor spans the whole buffer; the offset 0 and the count mark the datagram, so 100
    // bytes received give 0 and 100. The next receive writes to the same memory, so the data must
    // be used before that one is started.
    completion(MakeUdpTransportError(error), StunPacketType::Unclassified, m_local, *transportId,
               Utility::ConstBufferDescriptor(m_receiveBuffer->GetData(), ReceiveBufferSize), 0, bytes);
}

void StunTransportProtocolRawUdp::AsyncSendImpl(StunPacketType, const Utility::ConstBufferDescriptor& bytes,
                                                const StunEndPoint& remote,
                                                const StunTransportSendCompletion& completion)
{
    // The packet type is ignored, as STUN and application data leave in the same way. The
    // completion is bound into the handler, not stored in a member, so that overlapping sends keep
    // theirs apart.
    m_transmitter->AsyncSendTo(bytes, remote.ToUdpEndpoint(),
                               boost::bind(&StunTransportProtocolRawUdp::OnSent, Utility::WeakHandler<StunTransportProtocolRawUdp>(this),
                                           completion, boost::placeholders::_1, boost::placeholders::_2));
}

void StunTransportProtocolRawUdp::OnSent(const StunTransportSendCompletion& completion,
                                         const boost::system::error_code& error, std::size_t bytes)
{
    if (error)
    {
        if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Error})
            log(error, m_description + " Send failed:");
    }
    // Reached on success and on failure alike: the log entry above does not replace the report to
    // the caller.
    completion(MakeUdpTransportError(error), bytes);
}

void StunTransportProtocolRawUdp::AsyncShutdownSendImpl(const StunTransportSendCompletion& completion)
{
    // UDP has no half-close, so there is nothing to send or wait for; success with zero bytes is
    // posted, which keeps the completion out of the caller's own call.
    boost::asio::post(m_transmitter->GetIoService(), boost::bind(completion, StunTransportErrorPtr(), std::size_t(0)));
}

void StunTransportProtocolRawUdp::CloseImpl()
{
    // Goes through the managed wrapper, so that after a reclaim the transmitter stays open for its
    // new owner; AbortImpl does likewise.
    m_managedTransmitter->Close();
}

void StunTransportProtocolRawUdp::AbortImpl()
{
    m_managedTransmitter->Abort();
}

void StunTransportProtocolRawUdp::ReclaimImpl(const StunTransportReclaimCompletion& completion)
{
    // Released before the completion is posted: when the new owner hears of it, this transport
    // already refuses receives and its destruction no longer closes the transmitter.
    m_managedTransmitter->Release();
    boost::asio::post(m_transmitter->GetIoService(), completion);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
