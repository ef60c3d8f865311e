/*
 * Connects a peer to the edge relay and reports the outcome to a weakly held handler. StartImpl
 * and HandleTransportInfoImpl can come in either order on the responder: whichever finds both the
 * start and the relay id present calls Connect. From there control passes to OnConnected, which
 * starts a one-byte exchange, and to OnHandshake, which joins its two halves. One mutex guards the
 * state these steps share, and the handler is called or posted to only once it is released.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"

#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportVisitor.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmSha1OpenSsl.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Random/CryptographicRandomGenerator.h"
#include "Utility/Text/Base64.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

const char* const kName = "Relay";
const std::size_t kRelayIdBytes = 12;
// Base64 turns each 3 bytes into 4 characters, so 12 bytes give 12 / 3 * 4 = 16 characters with no
// padding. Changing one constant means changing the other.
const std::size_t kRelayIdLength = 16;
const unsigned char kHandshakeByte = 0xA5;

// The padding sign '=' is left out because a 16-character id drawn from 12 bytes has none. Colons,
// spaces and line breaks fail too, which keeps the id within its header line.
bool IsStandardBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

boost::shared_ptr<PeerToPeerTransportEdgeRelay> PeerToPeerTransportEdgeRelay::Create(
    IO::io_service& service, PeerToPeerSessionRole role, const Net::WebSocketUri& relayUri, bool discoverProxy,
    const Utility::Utf8String& endpointId)
{
    return Create(service, role, relayUri, discoverProxy, endpointId, Net::AsyncWebSocketConnector::Create(service));
}

boost::shared_ptr<PeerToPeerTransportEdgeRelay> PeerToPeerTransportEdgeRelay::Create(
    IO::io_service& service, PeerToPeerSessionRole role, const Net::WebSocketUri& relayUri, bool discoverProxy,
    const Utility::Utf8String& endpointId, const Net::IAsyncWebSocketConnectorPtr& connector)
{
    // The constructor is private, which rules out make_shared here. The shared pointer must exist
    // before Start, since StartImpl calls shared_from_this.
    return boost::shared_ptr<PeerToPeerTransportEdgeRelay>(
        new PeerToPeerTransportEdgeRelay(service, role, relayUri, discoverProxy, endpointId, connector));
}

PeerToPeerTransportEdgeRelay::PeerToPeerTransportEdgeRelay(IO::io_service& service, PeerToPeerSessionRole role,
                                                           const Net::WebSocketUri& relayUri, bool discoverProxy,
                                                           const Utility::Utf8String& endpointId,
                                                           const Net::IAsyncWebSocketConnectorPtr& connector)
    : m_mutex(boost::make_shared<Utility::HierarchicalMutex>(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(0)))
    , m_service(service)
    , m_role(role)
    , m_relayUri(relayUri)
    , m_discoverProxy(discoverProxy)
    , m_endpointId(endpointId)
    , m_connector(connector)
    , m_logPrefix(Utility::MakeObjectLogPrefix("PeerToPeerTransportEdgeRelay"))
    , m_started(false)
    , m_refused(false)
    , m_readDone(false)
    , m_writeDone(false)
{
}

// Dropping the managed channel aborts the WebSocket.
PeerToPeerTransportEdgeRelay::~PeerToPeerTransportEdgeRelay() = default;

int PeerToPeerTransportEdgeRelay::GetLockLevel()
{
    // Must stay equal to the level given to m_mutex in the constructor, as callers order their own
    // locks by this value.
    return EndpointLockLevel(0);
}

Utility::Utf8String PeerToPeerTransportEdgeRelay::GetDisplayName() const
{
    return kName;
}

Utility::Utf8String PeerToPeerTransportEdgeRelay::GetNameImpl() const
{
    return kName;
}

IO::Channels::IMessageChannelPtr PeerToPeerTransportEdgeRelay::GetMessageChannel()
{
    Threading::ScopedLock lock(*m_mutex);
    return m_channel;
}

std::string PeerToPeerTransportEdgeRelay::MakeRelayKey(const std::string& relayId, const std::string& endpointId)
{
    // Each peer hashes its own endpoint id, so two peers with the same relay id send different
    // keys. For relay id "AAAABBBBCCCCDDDD" and endpoint id "ep1" the hashed text is
    // "AAAABBBBCCCCDDDD:ep1", and the result has 40 hex digits.
    const std::string text = relayId + ":" + endpointId;
    Utility::HashAlgorithmSha1OpenSsl sha1;
    return Utility::ToHexString(sha1.Compute(text.data(), text.size()));
}

bool PeerToPeerTransportEdgeRelay::IsValidRelayId(const std::string& text)
{
    if (text.size() != kRelayIdLength)
        return false;
    for (char c : text)
    {
        if (!IsStandardBase64Character(c))
            return false;
    }
    return true;
}

void PeerToPeerTransportEdgeRelay::StartImpl(const boost::shared_ptr<IPeerToPeerTransportHandler>& handler)
{
    bool refused = false;
    {
        Threading::ScopedLock lock(*m_mutex);
        m_handler = handler;
        // Set under the same lock that reads m_relayId and m_refused below, so relay information
        // arriving on another thread is handled either wholly before the start or wholly after it.
        m_started = true;
        if (m_role == PeerToPeerSessionRole::Initiator)
        {
            unsigned char bytes[kRelayIdBytes];
            Utility::CryptographicRandomGenerator::Instance()->Generate(bytes, sizeof bytes);
            m_relayId = Utility::Base64Encode(bytes, sizeof bytes);
            // The id has to be in m_relayId before Connect, which copies it into the request
            // lines.
            Connect();
        }
        else if (!m_relayId.empty())
        {
            Connect();
        }
        // True only for a refusal that came before the start. A later one is reported by
        // HandleTransportInfoImpl, so a refusal is posted once, not twice.
        refused = m_refused;
    }
    const boost::weak_ptr<IPeerToPeerTransportHandler> weakHandler = handler;
    const IPeerToPeerTransportPtr self = shared_from_this();
    // Posted so that the handler is not entered from inside its own call to Start. The closure
    // keeps the transport alive until it has run, but not the handler, which may be gone by then.
    m_service.post([weakHandler, self] {
        if (const boost::shared_ptr<IPeerToPeerTransportHandler> target = weakHandler.lock())
            target->CandidateGatheringComplete(self);
    });
    if (refused)
        PostFailure();
}

PeerToPeerTerminationReason PeerToPeerTransportEdgeRelay::HandleTransportInfoImpl(Utility::ConstBufferDescriptor info)
{
    // Parsed before the lock is taken: if the record throws on malformed bytes, the transport's
    // state is unchanged.
    const PeerToPeerTransportInfoEdgeRelayRecord record(info);
    bool refusedNow = false;
    {
        Threading::ScopedLock lock(*m_mutex);
        // An initiator uses the id it drew itself, and a responder settles on the first id it
        // gets: once one is accepted or refused, later information is ignored, even if valid.
        // Success is returned here and after a refusal alike; a refusal reaches the handler as
        // TransportFailed instead.
        if (m_role != PeerToPeerSessionRole::Responder || !m_relayId.empty() || m_refused)
            return PeerToPeerTerminationReason::Success;
        // The id goes into a request header line as it is: anything but the 16
        // characters an initiator draws could add lines or break the request.
        if (!IsValidRelayId(record.GetRelayId()))
        {
            m_refused = true;
            Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + "Refused a relay id of " +
                                                     std::to_string(record.GetRelayId().size()) +
                                                     " characters that are not all standard Base64");
            refusedNow = m_started;
        }
        else
        {
            // Only the id is taken from the record. The relay address it also carries is not used,
            // and Connect goes to this peer's own m_relayUri.
            m_relayId = record.GetRelayId();
            if (m_started && !m_handler.expired())
                Connect();
        }
    }
    if (refusedNow)
        PostFailure();
    return PeerToPeerTerminationReason::Success;
}

Utility::SimpleBuffer PeerToPeerTransportEdgeRelay::GetTransportInfoImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    // The relay id is empty for an initiator that has not started and for a responder that has
    // accepted none, so an initiator's information is of use to the peer only after Start.
    return Utility::SerializeToBuffer(PeerToPeerTransportInfoEdgeRelayRecord(m_relayId, m_relayUri.ToString()));
}

bool PeerToPeerTransportEdgeRelay::IsConnectedImpl(int component)
{
    Threading::ScopedLock lock(*m_mutex);
    // The relay carries a single component, numbered 1; any other number reads as not connected.
    return component == 1 && m_channel;
}

void PeerToPeerTransportEdgeRelay::CloseImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    if (m_channel)
        m_channel->close();
}

void PeerToPeerTransportEdgeRelay::AbortImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    if (m_channel)
        m_channel->abort();
}

void PeerToPeerTransportEdgeRelay::AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor)
{
    visitor.VisitEdgeRelay(content, component, *this);
}

// Needs m_relayId to be set. The lines are complete "name: value" texts, which is why the id had
// to be checked before it got here.
void PeerToPeerTransportEdgeRelay::Connect()
{
    const std::vector<Utility::UriString> lines{"x-tavrin-endpoint-id: " + m_endpointId,
                                                "x-tavrin-relay-id: " + m_relayId,
                                                "x-tavrin-relay-key: " + MakeRelayKey(m_relayId, m_endpointId)};
    m_connector->AsyncConnect(m_relayUri, m_discoverProxy, lines,
                              Utility::WeakMethod<PeerToPeerTransportEdgeRelay,
                                                  decltype(&PeerToPeerTransportEdgeRelay::OnConnected)>(
                                  this, &PeerToPeerTransportEdgeRelay::OnConnected));
}

void PeerToPeerTransportEdgeRelay::OnConnected(const boost::system::error_code& error,
                                               const Net::WebSocketResponseHeaderLines&,
                                               const IO::Channels::IMessageChannelPtr& channel)
{
    boost::shared_ptr<IPeerToPeerTransportHandler> handler;
    {
        Threading::ScopedLock lock(*m_mutex);
        handler = m_handler.lock();
        // With no handler left there is nobody to report to, so the new channel is not stored and
        // no handshake begins.
        if (!handler)
            return;
        if (!error)
        {
            m_channel = channel;
            // The managed handle owns the channel's lifetime, as dropping it aborts the WebSocket;
            // m_channel is the plain pointer handed out and used for close and abort.
            m_managedChannel = boost::make_shared<IO::Channels::ManagedMessageChannel>(channel);
            const auto self = shared_from_this();
            const auto readBuffer = boost::make_shared<Utility::SimpleBuffer>(1);
            const auto writeBuffer = boost::make_shared<Utility::SimpleBuffer>(1);
            writeBuffer->GetData()[0] = kHandshakeByte;
            // Both halves at once: neither side may wait for the other's byte first.
            m_managedChannel->AsyncReadMessage(readBuffer, 0, 1, self,
                                               [](PeerToPeerTransportEdgeRelay* transport,
                                                  const boost::system::error_code& e,
                                                  std::size_t) { transport->OnHandshake(e, true); });
            m_managedChannel->AsyncWriteMessage(writeBuffer, 0, 1, self,
                                                [](PeerToPeerTransportEdgeRelay* transport,
                                                   const boost::system::error_code& e,
                                                   std::size_t) { transport->OnHandshake(e, false); });
            return;
        }
        Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Web socket failed to connect:");
    }
    // Reached only when the connect failed. The lock's scope has ended, so the handler may call
    // back into this transport without meeting a held mutex.
    handler->TransportFailed(shared_from_this());
}

// Runs once for each half, in either order. If the read ends first, m_readDone becomes true,
// m_writeDone is still false and the call returns; the write then finds m_readDone true and
// reports the connection. A failed half never sets its flag, so the other half cannot report
// success after it.
void PeerToPeerTransportEdgeRelay::OnHandshake(const boost::system::error_code& error, bool readHalf)
{
    boost::shared_ptr<IPeerToPeerTransportHandler> handler;
    bool connected = false;
    {
        Threading::ScopedLock lock(*m_mutex);
        handler = m_handler.lock();
        if (!handler)
            return;
        if (error)
        {
            Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Handshake failed:");
            // The other half failed first: its failure was reported already.
            if (!m_managedChannel)
                return;
            // The empty handle also marks the failure as reported, which the check above relies on
            // when the second half fails too.
            m_managedChannel.reset();
            m_channel.reset();
        }
        else
        {
            (readHalf ? m_readDone : m_writeDone) = true;
            connected = readHalf ? m_writeDone : m_readDone;
            if (!connected)
                return;
        }
    }
    if (connected)
    {
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Connected");
        handler->TransportConnected(shared_from_this());
    }
    else
    {
        handler->TransportFailed(shared_from_this());
    }
}

// Call it with the mutex released. Posting rather than calling keeps TransportFailed out of the
// handler's own Start or transport information call.
void PeerToPeerTransportEdgeRelay::PostFailure()
{
    const boost::weak_ptr<IPeerToPeerTransportHandler> weakHandler = m_handler;
    const IPeerToPeerTransportPtr self = shared_from_this();
    m_service.post([weakHandler, self] {
        if (const boost::shared_ptr<IPeerToPeerTransportHandler> target = weakHandler.lock())
            target->TransportFailed(self);
    });
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
