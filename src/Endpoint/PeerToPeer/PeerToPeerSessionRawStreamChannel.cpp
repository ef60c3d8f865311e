/*
 * Connects two endpoints by one byte stream and gives that stream, or an error, to the creator's
 * handler at most once. Create equips the session with a transport over the ICE and relay
 * factories; StartTransports runs it beside a connect timer, MaybeSend sends the local
 * description, and ProcessContent and ProcessTransportInfo take in the peer's. Connection, failure
 * and time-out compete for m_connectReported under the mutex: the first sets it and takes the
 * handler, and the others find it set. Afterwards OnTerminated and DoTerminate decide between them
 * when the transport closes or aborts.
 */
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"

#include "Endpoint/PeerToPeer/ErrorCategoryPeerToPeerTerminationReason.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportVisitor.h"
#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSoleStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryEdgeRelay.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryIce.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIce.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportHandlerQueued.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnection.h"
#include "IO/Channels/MessageToStreamChannelAdapter.h"
#include "IO/ManagedTimer.h"
#include "Net/Interfaces/NetworkInterfaceManager.h"
#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <cerrno>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

// Name and format are part of the protocol: ProcessContent compares the peer's values with these,
// so both ends must use the same strings.
const char* const kContentName = "SoleContent";
const char* const kContentFormat = "RawChannel";
// Content and component numbers of the one stream.
const int kContent = 1;
// Content and component are both 1 to agree with PeerToPeerSessionBase::Accept, which counts
// contents from 1 and visits component 1.
const int kComponent = 1;
// The largest message the relay's stream writes, and its read buffer.
const std::size_t kRelayMessageSize = 32768;
// The mode of the session's ICE agents: UDP and TCP, TCP preferred.
const std::uint32_t kIceMode = 3;
const char* const kStunPort = "3478";

} // namespace

// Finds the interface that owns the local address and returns its MTU, or 0 when no interface has
// that address or the list cannot be read. The port plays no part.
std::uint64_t PeerToPeerSessionRawStreamChannel::GetInterfaceMtu(const Net::Stun::StunAddress& local)
{
    const boost::asio::ip::address& address = local.GetAddress();
    Net::NetworkInterfaceContainer interfaces;
    try
    {
        interfaces = Net::NetworkInterfaceManager::Instance()->GetAllNetworkInterfaces();
    }
    catch (const std::exception& error)
    {
        Utility::LogAt{Utility::LogLevel::Error}(std::string("Failed to list the network interfaces: ") +
                                                 error.what());
        // The failure is logged and reported as 0 instead of thrown, so the caller can still go on
        // to create its stream.
        return 0;
    }
    for (const auto& networkInterface : interfaces)
    {
        if (address.is_v4())
        {
            for (const Net::NetworkInterfaceAddress& own : networkInterface->GetIPv4Addresses())
            {
                if (own.first == address)
                    return static_cast<std::uint64_t>(networkInterface->GetMtu());
            }
        }
        else
        {
            // Address comparison includes the scope id, and the two sources may differ in it. With
            // both set to 0, fe80::1 with scope 3 matches fe80::1 with scope 0.
            boost::asio::ip::address_v6 wanted = address.to_v6();
            wanted.scope_id(0);
            for (const boost::asio::ip::address& own : networkInterface->GetIPv6Addresses())
            {
                if (!own.is_v6())
                    continue;
                boost::asio::ip::address_v6 candidate = own.to_v6();
                candidate.scope_id(0);
                if (candidate == wanted)
                    return static_cast<std::uint64_t>(networkInterface->GetMtu());
            }
        }
    }
    return 0;
}

namespace {

// Turns a connected transport into its byte stream.
class StreamChannelCreator : public IPeerToPeerTransportVisitor
{
public:
    // The result of the visit; it stays empty when the transport has no stream to give, which
    // callers must check.
    IO::Channels::IStreamChannelPtr channel;

    void VisitEdgeRelay(int, int, PeerToPeerTransportEdgeRelay& transport) override
    {
        // The relay carries messages, so an adapter makes a byte stream of them, with
        // kRelayMessageSize as its size.
        const IO::Channels::IMessageChannelPtr messages = transport.GetMessageChannel();
        channel.reset();
        if (messages)
            channel = boost::make_shared<IO::Channels::MessageToStreamChannelAdapter>(messages, kRelayMessageSize);
    }
    // A TCP path is a byte stream already; over a UDP path runs the reliable stream.
    void VisitIce(int, int component, PeerToPeerTransportIce& transport) override
    {
        channel.reset();
        // Without a connected local candidate there is no path, and the channel stays empty.
        const Net::Ice::IIceCandidatePtr local = transport.GetConnectedLocalCandidate(component);
        if (!local)
            return;
        if (local->GetTransport() == Net::Stun::StunProtocolType::Tcp)
        {
            channel = transport.GetConnectedStreamChannel(component);
            return;
        }
        // The MTU is looked up by the candidate's base, the address on the local host. A
        // server-reflexive candidate's own address belongs to the NAT, so no local interface would
        // match it and the lookup would give 0.
        if (const IO::Channels::IMessageChannelPtr messages = transport.GetConnectedMessageChannel(component))
            channel = Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(
                messages, PeerToPeerSessionRawStreamChannel::GetInterfaceMtu(local->GetBaseEndPoint()));
    }
    void VisitMultipleConnection(int, int, PeerToPeerTransportMultipleConnection& transport) override
    {
        // This transport holds its own channel, made from its inner transports through the
        // GetStreamChannel function that Create passes to it, so nothing is wrapped here.
        channel = transport.GetChannel();
    }
};

// The connected paths of a transport, for the logs.
class TransportDescriber : public IPeerToPeerTransportVisitor
{
public:
    // Empty means not connected; VisitMultipleConnection relies on that to leave out inner
    // transports without a path.
    std::string description;

    void VisitEdgeRelay(int, int component, PeerToPeerTransportEdgeRelay& transport) override
    {
        description.clear();
        if (transport.IsConnected(component))
            description = "Relay";
    }
    void VisitIce(int, int component, PeerToPeerTransportIce& transport) override
    {
        description.clear();
        if (!transport.IsConnected(component))
            return;
        if (const Net::Ice::IIceCandidatePtr local = transport.GetConnectedLocalCandidate(component))
            description = local->GetTransport() == Net::Stun::StunProtocolType::Tcp ? "TCP" : "UDP";
    }
    void VisitMultipleConnection(int content, int component, PeerToPeerTransportMultipleConnection& transport) override
    {
        description.clear();
        if (!transport.IsConnected(component))
            return;
        // Each inner transport gets a describer of its own, because a visit overwrites the
        // description. With TCP and the relay both connected, in that order, the text becomes "TCP
        // with fail over to Relay"; an unconnected one adds neither text nor separator.
        for (const IPeerToPeerTransportPtr& inner : transport.GetTransports())
        {
            TransportDescriber describer;
            inner->Accept(content, component, describer);
            if (describer.description.empty())
                continue;
            if (!description.empty())
                description += " with fail over to ";
            description += describer.description;
        }
    }
};

} // namespace

// The two disabling keys are read in MakeFactories and the server key in GetIceServers, so none of
// them affects a session that was created with its own list of factories.
const char* const PeerToPeerSessionRawStreamChannel::IceDisabledKey =
    "Tavrin.Library.Endpoint.PeerToPeer.PeerToPeerSessionRawStreamChannel.IceDisabled";
const char* const PeerToPeerSessionRawStreamChannel::RelayDisabledKey =
    "Tavrin.Library.Endpoint.PeerToPeer.PeerToPeerSessionRawStreamChannel.RelayDisabled";
const char* const PeerToPeerSessionRawStreamChannel::StunServerKey =
    "Tavrin.Library.Endpoint.PeerToPeer.PeerToPeerSessionRawStreamChannel.StunServer";

PeerToPeerSessionRawStreamChannel::duration PeerToPeerSessionRawStreamChannel::DefaultConnectTimeout()
{
    return boost::chrono::seconds(30);
}

boost::shared_ptr<PeerToPeerSessionRawStreamChannel> PeerToPeerSessionRawStreamChannel::CreateInitiator(
    IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
    const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
    const Utility::ISerializable& content, const Net::WebSocketUri& relayUri, bool discoverProxy,
    const Utility::Utf8String& endpointId, const duration& connectTimeout, const ConnectHandler& handler)
{
    return Create(service, id, PeerToPeerSessionRole::Initiator, peer, sender, application, content,
                  MakeFactories(relayUri, discoverProxy, endpointId), connectTimeout, handler);
}

boost::shared_ptr<PeerToPeerSessionRawStreamChannel> PeerToPeerSessionRawStreamChannel::CreateResponder(
    IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
    const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
    const Utility::ISerializable& content, const Net::WebSocketUri& relayUri, bool discoverProxy,
    const Utility::Utf8String& endpointId, const duration& connectTimeout, const ConnectHandler& handler)
{
    return Create(service, id, PeerToPeerSessionRole::Responder, peer, sender, application, content,
                  MakeFactories(relayUri, discoverProxy, endpointId), connectTimeout, handler);
}

// Uses the given factories as they are, without reading the disabling keys; their order is kept.
boost::shared_ptr<PeerToPeerSessionRawStreamChannel> PeerToPeerSessionRawStreamChannel::CreateInitiator(
    IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
    const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
    const Utility::ISerializable& content, const TransportFactories& factories, const duration& connectTimeout,
    const ConnectHandler& handler)
{
    return Create(service, id, PeerToPeerSessionRole::Initiator, peer, sender, application, content, factories,
                  connectTimeout, handler);
}

boost::shared_ptr<PeerToPeerSessionRawStreamChannel> PeerToPeerSessionRawStreamChannel::CreateResponder(
    IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
    const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
    const Utility::ISerializable& content, const TransportFactories& factories, const duration& connectTimeout,
    const ConnectHandler& handler)
{
    return Create(service, id, PeerToPeerSessionRole::Responder, peer, sender, application, content, factories,
                  connectTimeout, handler);
}

IPeerToPeerTransportFactoryPtr PeerToPeerSessionRawStreamChannel::CreateIceTransportFactory()
{
    // Passes the function, not its result, so the server setting is read when the function is
    // called rather than when the factory is made.
    return boost::make_shared<PeerToPeerTransportFactoryIce>(kIceMode, &PeerToPeerSessionRawStreamChannel::GetIceServers);
}

// Calls the callback before returning, on the caller's thread, and also when the list is empty, so
// a caller waiting for servers is not left waiting.
void PeerToPeerSessionRawStreamChannel::GetIceServers(const IceServersCallback& callback)
{
    const std::string host = Utility::ConfigurationManager::Instance()->InternalGet<std::string>(StunServerKey, "");
    Net::Ice::TurnServerInformationList servers;
    // No server named, none asked: no server-reflexive gathering at all.
    if (!host.empty())
    {
        const Net::TcpResolverQueryPtr query = boost::make_shared<Net::TcpResolverQuery>(host, kStunPort);
        servers.push_back(boost::make_shared<Net::Ice::TurnServerInformation>(
            boost::make_shared<Net::Ice::IceRemoteServerEndPoint>(query), Utility::Utf8String(),
            Utility::Utf8String(), Utility::Utf8String()));
    }
    callback(servers);
}

PeerToPeerSessionRawStreamChannel::TransportFactories PeerToPeerSessionRawStreamChannel::MakeFactories(
    const Net::WebSocketUri& relayUri, bool discoverProxy, const Utility::Utf8String& endpointId)
{
    // Both ways are enabled unless the configuration says otherwise. With both keys true the list
    // comes back empty, and Create still builds a transport over it.
    Utility::ConfigurationManager& configuration = *Utility::ConfigurationManager::Instance();
    const bool iceDisabled = configuration.InternalGet<bool>(IceDisabledKey, false);
    const bool relayDisabled = configuration.InternalGet<bool>(RelayDisabledKey, false);
    // ICE first: the order numbers the initiator's connections.
    TransportFactories factories;
    if (!iceDisabled)
    {
        // A null factory is left out, so the code that walks the list need not expect one.
        if (const IPeerToPeerTransportFactoryPtr ice = CreateIceTransportFactory())
            factories.push_back(ice);
    }
    if (!relayDisabled)
        factories.push_back(boost::make_shared<PeerToPeerTransportFactoryEdgeRelay>(relayUri, discoverProxy, endpointId));
    return factories;
}

boost::shared_ptr<PeerToPeerSessionRawStreamChannel> PeerToPeerSessionRawStreamChannel::Create(
    IO::io_service& service, const PeerToPeerSessionId& id, PeerToPeerSessionRole role, const EndpointAddress& peer,
    const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
    const Utility::ISerializable& content, const TransportFactories& factories, const duration& connectTimeout,
    const ConnectHandler& handler)
{
    // Built in two steps: the constructor leaves m_transport empty and Create fills it in before
    // anyone else sees the session. Methods such as StartTransports and ProcessContent use it
    // without a null check.
    const boost::shared_ptr<PeerToPeerSessionRawStreamChannel> session(new PeerToPeerSessionRawStreamChannel(
        service, id, role, peer, sender, application, content, connectTimeout, handler));
    // The transport gets GetStreamChannel so that it can turn an inner transport into a byte
    // stream by the same rules this class uses for its own.
    session->m_transport = boost::make_shared<PeerToPeerTransportMultipleConnection>(
        service, role, peer, &PeerToPeerSessionRawStreamChannel::GetStreamChannel, factories);
    Utility::LogAt{Utility::LogLevel::Info}(session->m_logPrefix + (role == PeerToPeerSessionRole::Initiator
                                                                        ? " Created Initiator"
                                                                        : " Created Responder"));
    return session;
}

PeerToPeerSessionRawStreamChannel::PeerToPeerSessionRawStreamChannel(
    IO::io_service& service, const PeerToPeerSessionId& id, PeerToPeerSessionRole role, const EndpointAddress& peer,
    const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
    const Utility::ISerializable& content, const duration& connectTimeout, const ConnectHandler& handler)
    : PeerToPeerSessionBase(service, id, role, peer, sender, application, content)
    , m_timer(IO::ManagedTimer::Create(service))
    , m_connectHandler(handler)
    , m_logPrefix("[PeerToPeer " + id.ToString() + "] ")
    , m_peerContentAccepted(false)
    , m_sendPending(false)
    , m_connectReported(false)
    , m_streamHandedOut(false)
    , m_transportLeftToStream(false)
{
    // The deadline counts from construction, although the wait begins only in StartTransports.
    // With a time-out of 30 seconds and a start 5 seconds after creation, 25 seconds remain to
    // connect.
    m_timer->ExpiresFromNow(connectTimeout);
}

PeerToPeerSessionRawStreamChannel::~PeerToPeerSessionRawStreamChannel()
{
    // Released before it ended: the peer hears Aborted and the transport stops,
    // rather than both running on for nobody. The creator let the session go, so its
    // handler is not called any more.
    {
        // The lock ends with this block because Terminate takes the mutex itself. The flag must be
        // set first: it sends OnTerminated down the branch that only logs and aborts, not into
        // ReportFailureLocked.
        Threading::ScopedLock lock(GetMutex());
        m_connectReported = true;
        m_connectHandler.clear();
    }
    // The transport is empty only if Create failed before setting it; then there is nothing to
    // end. Ending has to happen in this destructor, since the hooks that Terminate reaches are no
    // longer this class's once the base destructor runs.
    if (m_transport)
        Terminate(PeerToPeerTerminationReason::Aborted);
}

IO::Channels::IStreamChannelPtr PeerToPeerSessionRawStreamChannel::GetStreamChannel(
    const IPeerToPeerTransportPtr& transport)
{
    // A new creator for each call starts with an empty channel, so the return value is null when
    // the transport has no connected stream.
    StreamChannelCreator creator;
    transport->Accept(kContent, kComponent, creator);
    return creator.channel;
}

std::string PeerToPeerSessionRawStreamChannel::DescribeTransport(const IPeerToPeerTransportPtr& transport)
{
    TransportDescriber describer;
    transport->Accept(kContent, kComponent, describer);
    return describer.description;
}

IPeerToPeerTransportPtr PeerToPeerSessionRawStreamChannel::GetContentTransport(int content)
{
    // Accept asks for content 1, then 2; the empty pointer for 2 ends its loop.
    return content == kContent ? m_transport : IPeerToPeerTransportPtr();
}

void PeerToPeerSessionRawStreamChannel::StartTransports()
{
    // A responder can come here twice, from Start and again when it accepts the initiate request.
    // The stored handler marks the first call; a second one must not start the transport or the
    // wait again.
    if (m_transportHandler)
        return;
    const boost::shared_ptr<PeerToPeerSessionRawStreamChannel> self =
        boost::static_pointer_cast<PeerToPeerSessionRawStreamChannel>(shared_from_this());
    m_transportHandler = boost::make_shared<PeerToPeerTransportHandlerQueued>(
        GetIoService(), boost::shared_ptr<IPeerToPeerTransportHandler>(self));
    // This runs with the session's mutex held, while callbacks such as
    // CandidateGatheringCompleteImpl take that mutex themselves. They must therefore not be called
    // from inside Start, which is why the transport gets the queued handler and not the session.
    m_transport->Start(m_transportHandler);
    // The wait holds the session weakly, so a pending time-out does not keep alive a session that
    // its creator has released.
    m_timer->AsyncWait(Utility::MakeWeakMethod(boost::weak_ptr<PeerToPeerSessionRawStreamChannel>(self),
                                               &PeerToPeerSessionRawStreamChannel::OnTimeout));
}

PeerToPeerTerminationReason PeerToPeerSessionRawStreamChannel::ProcessContent(
    const PeerToPeerContentRecordRange& contents)
{
    bool first = true;
    for (const PeerToPeerContentRecord& content : contents)
    {
        // Just one content is allowed. A second is refused whatever its name, though the first has
        // by then already been passed to the transport; the caller ends the session on this
        // answer.
        if (!first || content.GetName() != kContentName)
            return PeerToPeerTerminationReason::UnsupportedContent;
        first = false;
        if (content.GetFormat() != kContentFormat)
            return PeerToPeerTerminationReason::UnsupportedApplicationFormat;
        // Checked before the information is handed over, because its bytes can only be read by the
        // transport they were written for.
        if (content.GetTransportName() != m_transport->GetName())
            return PeerToPeerTerminationReason::UnsupportedTransportMethod;
        const PeerToPeerTerminationReason reason =
            m_transport->HandleTransportInfo(Utility::ConstBufferDescriptor(content.GetTransportInfo()));
        if (reason != PeerToPeerTerminationReason::Success)
            return reason;
    }
    // Reached only when no content was refused. It is set before the base class moves a responder
    // to Initiating, so a send that MaybeSend had put off finds both of its conditions met at that
    // change.
    m_peerContentAccepted = true;
    return PeerToPeerTerminationReason::Success;
}

PeerToPeerTerminationReason PeerToPeerSessionRawStreamChannel::ProcessTransportInfo(
    const Utility::Utf8String& contentName, Utility::ConstBufferDescriptor info)
{
    // Answers other than Success end the session in the base class, so transport information for
    // an unknown content is not merely ignored.
    if (contentName != kContentName)
        return PeerToPeerTerminationReason::UnsupportedContent;
    return m_transport->HandleTransportInfo(info);
}

// Ends the transport to suit the reason: closed after Success, aborted after anything else, or
// left open for the stream's owner. If the creator has not heard of a result yet, it hears of the
// failure here. The mutex is held throughout, so the handler must not be called directly.
void PeerToPeerSessionRawStreamChannel::OnTerminated(PeerToPeerTerminationReason reason)
{
    if (reason == PeerToPeerTerminationReason::Success)
    {
        // The peer ended the session before it connected without a reason we know
        // (Success, or one that did not survive the parse): the creator would wait
        // for the time-out, so it hears at once that the peer called it off.
        if (!m_connectReported && IsTerminatedByPeerLocked())
            return ReportFailureLocked(MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::CanceledByPeer));
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Completed");
        // The peer closed its stream, and its terminate came through the edge while
        // the stream's last segments (its acknowledgement of our FIN, say) may still
        // be on their way on the stream's own path. Closing the transport now would
        // cut them off and fail our owner's shutdown in progress, after a clean end.
        // So the stream's owner ends it, once its own operations are done; the
        // channel's time-outs and the peer's closed connections bound that wait.
        if (m_streamHandedOut && IsTerminatedByPeerLocked())
        {
            // From here DoTerminate has the duty to close or abort the transport, and this flag is
            // how it knows.
            m_transportLeftToStream = true;
            return;
        }
        m_transport->Close();
        return;
    }
    // This call ends the transport itself, so a later DoTerminate must not do it a second time.
    m_transportLeftToStream = false;
    const boost::system::error_code error = MakeTerminationReasonErrorCode(reason);
    // The creator has already been given its outcome or has let the session go, so its handler is
    // not owed a call; the error is only logged.
    if (m_connectReported)
    {
        Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Terminated");
        m_transport->Abort();
        return;
    }
    ReportFailureLocked(error);
}

void PeerToPeerSessionRawStreamChannel::DoTerminate(PeerToPeerTerminationReason reason)
{
    // Called without the mutex, which it takes itself. After the peer's terminate request the
    // state is already Terminated and this does nothing; the steps below then do the work that
    // OnTerminated left open.
    PeerToPeerSessionBase::DoTerminate(reason);
    // The stream's owner closed or aborted the stream (or let the session go) after
    // the peer's terminate: the transport ends the way the stream did.
    Threading::ScopedLock lock(GetMutex());
    if (!m_transportLeftToStream)
        return;
    // Cleared so that a further Terminate, for instance from the destructor, leaves the transport
    // alone.
    m_transportLeftToStream = false;
    if (reason == PeerToPeerTerminationReason::Success)
        m_transport->Close();
    else
        m_transport->Abort();
}

void PeerToPeerSessionRawStreamChannel::ReportFailureLocked(const boost::system::error_code& error)
{
    // Set before anything else so that a connection or time-out already on its way finds the
    // result decided and returns.
    m_connectReported = true;
    IO::CancelTimerQuietly(*m_timer);
    Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Connection failed");
    ConnectHandler handler;
    // Swapping empties the member, so the handler cannot run twice and what it captured is not
    // held by the session any longer.
    handler.swap(m_connectHandler);
    // Posted, not called, because the mutex is held here: a handler that called back into the
    // session would try to take it again. The posted function owns copies of the handler and error
    // and does not need the session to live on.
    if (handler)
        GetIoService().post([handler, error] { handler(error, IO::Channels::IStreamChannelPtr()); });
    m_transport->Abort();
}

void PeerToPeerSessionRawStreamChannel::OnStateChanged()
{
    // Tries again what MaybeSend had to put off. If a responder finishes gathering while Idle, the
    // send waits; the change to Initiating brings it here, and the result goes out within that
    // same change.
    if (m_sendPending)
        MaybeSend();
}

// Sends the local description if role and state allow it, and otherwise notes that a send is due.
// The caller holds the mutex. It can be called repeatedly: the send itself moves the state on, so
// later calls fail the checks and send nothing.
void PeerToPeerSessionRawStreamChannel::MaybeSend()
{
    const PeerToPeerSessionState state = GetStateLocked();
    if (GetRole() == PeerToPeerSessionRole::Responder)
    {
        // A responder may answer only between accepting the request and sending its result.
        // SendInitiateOrResult changes the state to Established first, so the nested call from
        // OnStateChanged stops here instead of sending a second result.
        if (state != PeerToPeerSessionState::Initiating || !m_peerContentAccepted)
        {
            m_sendPending = true;
            return;
        }
    }
    else if (state != PeerToPeerSessionState::Idle)
    {
        // An initiator sends its request only from Idle. Once it is Initiating, Established or
        // Terminated, this branch keeps the request from going out again.
        m_sendPending = true;
        return;
    }
    // Asked for at the moment of sending, so a send that was put off carries the transport's
    // present information rather than that of the first attempt.
    const Utility::SimpleBuffer info = m_transport->GetTransportInfo();
    const Utility::SerializableBuffer noParameters{Utility::ConstBufferDescriptor()};
    const Utility::SerializableBuffer transportInfo{Utility::ConstBufferDescriptor(info)};
    // One content with the fixed name and format and this transport's name, which is just what the
    // peer's ProcessContent demands. The list must stay alive until the call below returns.
    const std::vector<PeerToPeerContentRecord> contents{
        PeerToPeerContentRecord(kContentName, kContentFormat, noParameters, m_transport->GetName(), transportInfo)};
    SendInitiateOrResult(contents);
}

void PeerToPeerSessionRawStreamChannel::CandidateGatheringCompleteImpl(const IPeerToPeerTransportPtr&)
{
    Threading::ScopedLock lock(GetMutex());
    // The description is not sent before gathering completes. A responder whose peer has not been
    // heard yet only leaves a note here, and the initiate request sets the send off later.
    MaybeSend();
}

// Wins or loses against OnTimeout and ReportFailureLocked by m_connectReported. The winner takes
// the handler under the mutex and calls it after releasing it, so the owner may use the session
// from inside its handler.
void PeerToPeerSessionRawStreamChannel::TransportConnectedImpl(const IPeerToPeerTransportPtr& transport)
{
    ConnectHandler handler;
    {
        Threading::ScopedLock lock(GetMutex());
        // The creator was already given a result, perhaps a time-out, and must not get a stream on
        // top of it.
        if (m_connectReported)
            return;
        m_connectReported = true;
        IO::CancelTimerQuietly(*m_timer);
        handler.swap(m_connectHandler);
    }
    // The description is built only when the log object tests true, which spares the walk over the
    // transports otherwise.
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(m_logPrefix + "Connected: " + DescribeTransport(transport));
    // Taken from the session's own transport rather than the one reported, and with the mutex
    // released.
    const IO::Channels::IStreamChannelPtr stream = GetStreamChannel(m_transport);
    if (!stream)
    {
        // A transport that reports a connection without a stream has none to give.
        Terminate(PeerToPeerTerminationReason::ConnectivityError);
        // The flag was set above, so OnTerminated took Terminate for the end of a reported session
        // and told the creator nothing. The handler was swapped out and has to be called here, or
        // the creator would hear nothing.
        if (handler)
            handler(MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::ConnectivityError),
                    IO::Channels::IStreamChannelPtr());
        return;
    }
    // The owner gets a wrapper that knows the session as well as the stream, so that ending the
    // stream can end the session too.
    const IO::Channels::IStreamChannelPtr sole = boost::make_shared<PeerToPeerSoleStreamChannel>(
        boost::static_pointer_cast<PeerToPeerSessionRawStreamChannel>(shared_from_this()), stream);
    if (!handler)
        return;
    {
        // Set before the handler runs: the peer may end the session while the owner is still
        // inside it, and OnTerminated must then already leave the transport to the stream.
        Threading::ScopedLock lock(GetMutex());
        m_streamHandedOut = true;
    }
    handler(boost::system::error_code(), sole);
}

void PeerToPeerSessionRawStreamChannel::TransportModifiedImpl(const IPeerToPeerTransportPtr& transport)
{
    // A change of path only reaches the log; the stream handed out earlier stays the same object
    // for its owner.
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(m_logPrefix + "Modified: " + DescribeTransport(transport));
}

void PeerToPeerSessionRawStreamChannel::TransportFailedImpl(const IPeerToPeerTransportPtr&)
{
    // Before a connection this reaches the creator through ReportFailureLocked as
    // ConnectivityError; after one, the transport is aborted and the error logged. If the session
    // has already ended with a failure, nothing further happens.
    Terminate(PeerToPeerTerminationReason::ConnectivityError);
}

void PeerToPeerSessionRawStreamChannel::HaveTransportInfoImpl(const IPeerToPeerTransportPtr&,
                                                              Utility::ConstBufferDescriptor info)
{
    // SendTransportInfo expects the mutex to be held and sends nothing once the session is
    // Terminated, so information that arrives late from the transport is dropped.
    Threading::ScopedLock lock(GetMutex());
    SendTransportInfo(kContentName, boost::make_shared<Utility::SimpleBuffer>(info.data, info.size));
}

void PeerToPeerSessionRawStreamChannel::OnTimeout(const boost::system::error_code& error)
{
    // A wait that was cancelled, as happens once a connection or a failure is reported, completes
    // with an error and must not count as a time-out.
    if (error)
        return;
    ConnectHandler handler;
    {
        Threading::ScopedLock lock(GetMutex());
        // Cancelling cannot call back an expiry that is already queued, which arrives here without
        // an error. The flag catches that case.
        if (m_connectReported)
            return;
        // Set before Terminate so that OnTerminated does not report ConnectivityError to the
        // creator. The peer is given that reason, while the creator's handler gets ETIMEDOUT
        // below.
        m_connectReported = true;
        handler.swap(m_connectHandler);
    }
    Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + "Timed out");
    // Nothing connected in time: the peer is told, and the transport stops, rather
    // than both waiting on for an owner that may never end the session.
    Terminate(PeerToPeerTerminationReason::ConnectivityError);
    // Called directly, since no lock is held at this point. The handler is empty if the creator
    // gave none.
    if (handler)
        handler(boost::system::error_code(ETIMEDOUT, boost::system::system_category()),
                IO::Channels::IStreamChannelPtr());
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
