/*
 * Runs one ICE agent per transport and turns its callbacks into reports to a weakly held handler.
 * Create builds the transport, then its agent; StartImpl posts the start; local candidates leave
 * in serialized batches through ReportLocalCandidates and the peer's arrive through
 * HandleTransportInfoImpl. Connectivity checks begin once both directions have had a batch, and
 * OnConnected files the resulting channel for the getters. The mutex guards the handler, the flags
 * and the component table, ranks one level above the agent's lock, and is released before the
 * handler is called. Close leaves the agent a grace period, while Abort stops it at once.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportIce.h"

#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportVisitor.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIceCandidateRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"
#include "IO/Channels/ClosedChannelManager.h"
#include "Net/Ice/IceAgentFactory.h"
#include "Net/Ice/IceCandidate.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

const char* const kName = "ICE";
// The one media stream of the agent, and the number of its components.
const int kStream = 1;
// OnConnected uses the stream number as the component number, which works only while there is a
// single component and kStream is 1; with two, both would be filed under key 1.
const int kComponentCount = 1;
// The highest component number a candidate record can carry.
const int kMaxComponent = 256;

Net::Ice::IIceAgentPtr CreateSystemAgent(IO::io_service& service, std::int32_t mode, Net::Ice::IceAgentRole role,
                                         const Net::Ice::IIceAgentHandlerPtr& handler,
                                         const Net::Ice::IceRemoteServersLocator& locator)
{
    return Net::Ice::CreateIceAgent(service, mode, role, handler, locator);
}

// The signalled form of a local candidate; none for a type the record cannot carry.
boost::optional<PeerToPeerTransportIceCandidateRecord> MakeCandidateRecord(const Net::Ice::IIceCandidate& candidate)
{
    const std::uint32_t component = static_cast<std::uint32_t>(candidate.GetComponentId());
    // Only a TCP candidate has its TCP type signalled; for any other transport the field stays
    // unset without asking the candidate.
    const boost::optional<Net::Ice::IceTcpType> tcpType =
        candidate.GetTransport() == Net::Stun::StunProtocolType::Tcp ? candidate.GetTcpType()
                                                                     : boost::optional<Net::Ice::IceTcpType>();
    switch (candidate.GetType())
    {
    // A host candidate is signalled without a related address; MakeRemoteCandidate fills it in
    // again from the candidate's own address and port.
    case Net::Ice::IceCandidateType::Host:
        return PeerToPeerTransportIceCandidateRecord(component, candidate.GetFoundation(), candidate.GetType(),
                                                     candidate.GetTransport(), tcpType, candidate.GetPriority(),
                                                     candidate.GetEndPoint(), candidate.GetPort());
    case Net::Ice::IceCandidateType::ServerReflexive:
    case Net::Ice::IceCandidateType::PeerReflexive:
    case Net::Ice::IceCandidateType::Relayed:
        return PeerToPeerTransportIceCandidateRecord(component, candidate.GetFoundation(), candidate.GetType(),
                                                     candidate.GetTransport(), tcpType, candidate.GetPriority(),
                                                     candidate.GetEndPoint(), candidate.GetPort(),
                                                     candidate.GetRelatedEndPoint(), candidate.GetRelatedPort());
    // BuildTransportInfo skips a candidate that yields none, so one unsupported type does not hold
    // back the rest of its batch.
    default:
        return boost::none;
    }
}

// The agent's form of a candidate the peer signalled: a host candidate is its own
// related address.
Net::Ice::IIceCandidatePtr MakeRemoteCandidate(const PeerToPeerTransportIceCandidateRecord& record)
{
    // A record of another type that came without a related address is treated the same way, so the
    // related getters are not called when there is nothing to get. A relayed candidate on port
    // 5000 with no related address thus gets 5000 as its related port too.
    const bool host = record.GetType() == Net::Ice::IceCandidateType::Host || !record.HasRelatedAddress();
    const Net::Stun::StunAddress& related = host ? record.GetAddress() : record.GetRelatedAddress();
    const std::uint32_t relatedPort = host ? record.GetPort() : record.GetRelatedPort();
    const boost::optional<Net::Ice::IceTcpType> tcpType =
        record.HasTcpType() ? boost::optional<Net::Ice::IceTcpType>(record.GetTcpType()) : boost::none;
    // MakeCandidateRecord puts no stream number in the record, so the receiving side supplies its
    // only stream.
    return boost::make_shared<Net::Ice::IceCandidate>(
        kStream, static_cast<std::int32_t>(record.GetComponent()), record.GetFoundation(), record.GetTransport(),
        record.GetType(), tcpType, static_cast<std::uint32_t>(record.GetPriority()), record.GetAddress(),
        static_cast<std::uint16_t>(record.GetPort()), related, static_cast<std::uint16_t>(relatedPort));
}

} // namespace

// Dresses an agent as a stream channel so that the closed-channel manager can keep it for the
// grace period and then end it. Its strong pointer keeps the agent alive after the transport has
// gone. Close and abort both come down to stopping the agent, as there is no data of its own to
// flush.
PeerToPeerTransportIce::IceAgentStopper::IceAgentStopper(const Net::Ice::IIceAgentPtr& agent)
    : IStreamChannel("[IceAgentStopper] "), m_agent(agent)
{
}

IO::io_service& PeerToPeerTransportIce::IceAgentStopper::GetIOServiceImpl()
{
    return m_agent->GetIoService();
}

// The stopper adds no mutex, so it reports the agent's own level, one below that of the transport.
int PeerToPeerTransportIce::IceAgentStopper::GetLockLevelImpl()
{
    return m_agent->GetLockLevel();
}

// Reads, writes and the write shutdown drop their handlers without calling them: this channel
// exists only to be closed, and nothing may wait on it for a completion.
void PeerToPeerTransportIce::IceAgentStopper::AsyncReadSomeImpl(const boost::asio::mutable_buffer&,
                                                                const IO::Channels::IOHandler&)
{
}

void PeerToPeerTransportIce::IceAgentStopper::AsyncWriteSomeImpl(const boost::asio::const_buffer&,
                                                                 const IO::Channels::IOHandler&)
{
}

void PeerToPeerTransportIce::IceAgentStopper::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler&)
{
}

void PeerToPeerTransportIce::IceAgentStopper::CloseImpl()
{
    m_agent->Stop();
}

void PeerToPeerTransportIce::IceAgentStopper::AbortImpl()
{
    m_agent->Stop();
}

boost::shared_ptr<PeerToPeerTransportIce> PeerToPeerTransportIce::Create(IO::io_service& service, std::uint32_t mode,
                                                                         PeerToPeerSessionRole role,
                                                                         const ServerInformationProvider& provider)
{
    return Create(service, mode, role, provider, &CreateSystemAgent);
}

// Construction takes two steps because the agent needs a shared pointer to the transport as its
// handler, which a constructor cannot give. Until SetIceAgent has run there is neither agent nor
// mutex, so the agent factory must not report to the handler from inside its call.
boost::shared_ptr<PeerToPeerTransportIce> PeerToPeerTransportIce::Create(IO::io_service& service, std::uint32_t mode,
                                                                         PeerToPeerSessionRole role,
                                                                         const ServerInformationProvider& provider,
                                                                         const AgentFactory& agentFactory)
{
    const boost::shared_ptr<PeerToPeerTransportIce> transport(new PeerToPeerTransportIce(service, provider));
    const boost::weak_ptr<PeerToPeerTransportIce> weak = transport;
    // Captured weakly because the transport owns the agent: an agent that keeps its locator would
    // otherwise close a ring of strong pointers and neither would be freed. Once the transport is
    // gone a request is dropped.
    const Net::Ice::IceRemoteServersLocator locator = [weak](const Net::Ice::IceRemoteServersCallback& callback) {
        if (const boost::shared_ptr<PeerToPeerTransportIce> self = weak.lock())
            self->LocateServers(callback);
    };
    // ICE needs one controlling and one controlled side. The responder is controlled and any other
    // role controls, so the two ends must be given different roles.
    const Net::Ice::IceAgentRole agentRole = role == PeerToPeerSessionRole::Responder
                                                 ? Net::Ice::IceAgentRole::Controlled
                                                 : Net::Ice::IceAgentRole::Controlling;
    transport->SetIceAgent(agentFactory(service, static_cast<std::int32_t>(mode), agentRole, transport, locator));
    return transport;
}

PeerToPeerTransportIce::PeerToPeerTransportIce(IO::io_service& service, const ServerInformationProvider& provider)
    : m_service(service)
    , m_provider(provider)
    , m_logPrefix(Utility::MakeObjectLogPrefix("PeerToPeerTransportIce"))
    , m_localCandidatesReported(false)
    , m_remoteCandidatesReceived(false)
    , m_agentStopArranged(false)
{
}

// Runs without the mutex, as no other thread can hold a reference any more. The agent is null here
// if the agent factory threw during Create.
PeerToPeerTransportIce::~PeerToPeerTransportIce()
{
    // Nothing else holds the agent for long, but its sockets, listeners, timers and
    // queued work live on while anything does (a component's channel, a pending
    // completion): dropped without Close or Abort, the agent is stopped, after the
    // grace of Close. The component's channel is its user's: the multiple-connection
    // channel lets this transport go as it drops the connection's reliable stream,
    // whose last packet (the reset or acknowledgement that ends the peer's stream)
    // must still find the socket open, or the peer holds its end for its whole close
    // time-out.
    if (m_agent && !m_agentStopArranged)
        ArrangeAgentStop();
}

// The manager gets a stopper and not the transport, so this object can be destroyed during the
// grace period. The flag also tells StartAgent not to leave the agent running and the destructor
// not to arrange a second stop. CloseImpl calls this with the mutex held.
void PeerToPeerTransportIce::ArrangeAgentStop()
{
    m_agentStopArranged = true;
    IO::Channels::ClosedChannelManager::Instance()->AddStreamChannel(boost::make_shared<IceAgentStopper>(m_agent));
}

// The transport calls the agent while holding its own mutex, so that mutex must rank above the
// agent's: an agent at level 4 gives a mutex at level 5. The stream is added here, before the
// transport is handed out, so that remote candidates have a stream to go to even before Start.
void PeerToPeerTransportIce::SetIceAgent(const Net::Ice::IIceAgentPtr& agent)
{
    m_agent = agent;
    m_agent->AddMediaStream(kStream, kComponentCount);
    m_mutex = boost::make_shared<Utility::HierarchicalMutex>(TAVRIN_SOURCE_LOCATION, m_agent->GetLockLevel() + 1);
}

// Must stay the same sum as the mutex level in SetIceAgent, and needs the agent to be set.
int PeerToPeerTransportIce::GetLockLevel()
{
    return m_agent->GetLockLevel() + 1;
}

Utility::Utf8String PeerToPeerTransportIce::GetDisplayName() const
{
    return kName;
}

Utility::Utf8String PeerToPeerTransportIce::GetNameImpl() const
{
    return kName;
}

void PeerToPeerTransportIce::StartImpl(const boost::shared_ptr<IPeerToPeerTransportHandler>& handler)
{
    {
        // Stored before anything is posted, because the agent's callbacks drop their report when
        // they find no handler.
        Threading::ScopedLock lock(*m_mutex);
        m_handler = handler;
    }
    // One posted item, so that the session hears that the first information is
    // ready before the agent can find a candidate: with two, several I/O threads may
    // run them in either order, and candidates sent before the session's initiate
    // would reach a peer that knows no such session.
    const boost::weak_ptr<IPeerToPeerTransportHandler> weakHandler = handler;
    const boost::shared_ptr<PeerToPeerTransportIce> self = shared_from_this();
    m_service.post([weakHandler, self] {
        // Raised before any gathering: it means that the first information can be fetched. That
        // information, from GetTransportInfoImpl, holds credentials but no candidates; those
        // follow in batches through HaveTransportInfo.
        if (const boost::shared_ptr<IPeerToPeerTransportHandler> target = weakHandler.lock())
            target->CandidateGatheringComplete(self);
        self->StartAgent();
    });
}

void PeerToPeerTransportIce::StartAgent()
{
    {
        Threading::ScopedLock lock(*m_mutex);
        if (m_agentStopArranged)
            return;
    }
    // Outside the mutex: an agent may report its first batch from inside Start.
    m_agent->Start();
    // Closed or aborted meanwhile: the stop came before this start, which would
    // otherwise gather again for nobody.
    bool stopArranged = false;
    {
        Threading::ScopedLock lock(*m_mutex);
        stopArranged = m_agentStopArranged;
    }
    // The agent may already have been stopped by AbortImpl, and after CloseImpl the stopper will
    // stop it again later, so Stop has to bear being called more than once.
    if (stopArranged)
        m_agent->Stop();
}

// Each message repeats the local user name and password, so the peer can use whichever arrives
// first. The candidate list may be empty, as in the first information and the end marker. Both
// callers hold the mutex.
Utility::SimpleBuffer PeerToPeerTransportIce::BuildTransportInfo(
    const std::vector<Net::Ice::IIceCandidatePtr>& candidates, bool complete)
{
    std::vector<PeerToPeerTransportIceCandidateRecord> records;
    for (const Net::Ice::IIceCandidatePtr& candidate : candidates)
    {
        if (const boost::optional<PeerToPeerTransportIceCandidateRecord> record = MakeCandidateRecord(*candidate))
            records.push_back(*record);
    }
    return Utility::SerializeToBuffer(PeerToPeerTransportInfoIceRecord(
        m_agent->GetLocalUserName(), m_agent->GetLocalPassword(), complete, records));
}

PeerToPeerTerminationReason PeerToPeerTransportIce::HandleTransportInfoImpl(Utility::ConstBufferDescriptor info)
{
    // Parsing and conversion come before the lock and before any change, so an exception thrown by
    // them leaves the agent and the flags as they were.
    const PeerToPeerTransportInfoIceRecord record(info);
    std::vector<Net::Ice::IIceCandidatePtr> candidates;
    for (const PeerToPeerTransportIceCandidateRecord& candidate : record.GetCandidates())
        candidates.push_back(MakeRemoteCandidate(candidate));
    Threading::ScopedLock lock(*m_mutex);
    // Credentials go in before the candidates and before StartChecks, since ICE connectivity
    // checks are authenticated with them.
    m_agent->SetRemoteCredentials(record.GetUserName(), record.GetPassword());
    if (!candidates.empty())
    {
        m_agent->AddRemoteCandidates(kStream, candidates);
        // Checks need candidates from both sides, so whichever side's first batch comes second
        // starts them, and the flags make that happen once. If the peer's batch is first, this
        // only sets the flag and ReportLocalCandidates starts the checks later; if the local batch
        // was first, they start here. Both flags change under the mutex, so the two paths cannot
        // both miss or both start.
        if (!m_remoteCandidatesReceived)
        {
            m_remoteCandidatesReceived = true;
            if (m_localCandidatesReported)
                m_agent->StartChecks();
        }
    }
    // Comes after this message's candidates have been added, so that a final batch carrying the
    // end marker is counted before the list is closed.
    if (record.GetCandidatesComplete())
        m_agent->SetRemoteCandidatesComplete(kStream);
    return PeerToPeerTerminationReason::Success;
}

Utility::SimpleBuffer PeerToPeerTransportIce::GetTransportInfoImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    // Marked incomplete because the candidates are still to come through ReportLocalCandidates.
    return BuildTransportInfo(std::vector<Net::Ice::IIceCandidatePtr>(), false);
}

bool PeerToPeerTransportIce::IsConnectedImpl(int component)
{
    // No candidate record can carry such a number, so the answer is given without asking the
    // agent.
    if (component > kMaxComponent)
        return false;
    Threading::ScopedLock lock(*m_mutex);
    return m_agent->IsComponentConnected(kStream, component);
}

// Components are numbered from 1 without gaps, so the loop ends at the first number the agent does
// not have; with one component it asks for 1 and 2. A component is tried both as message and as
// stream, and a channel the agent does not return is skipped. Callers hold the mutex.
void PeerToPeerTransportIce::EndComponents(bool abort)
{
    for (int component = 1; m_agent->HasComponent(kStream, component); ++component)
    {
        if (m_agent->IsMessageComponent(kStream, component))
        {
            if (const IO::Channels::IMessageChannelPtr channel = m_agent->GetMessageChannel(kStream, component))
                abort ? channel->abort() : channel->close();
        }
        if (m_agent->IsStreamComponent(kStream, component))
        {
            if (const IO::Channels::IStreamChannelPtr channel = m_agent->GetStreamChannel(kStream, component))
                abort ? channel->abort() : channel->close();
        }
    }
}

void PeerToPeerTransportIce::CloseImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    EndComponents(false);
    // The component's channels get the closed-channel manager's grace period to
    // finish before the agent and its sockets go.
    ArrangeAgentStop();
}

// Unlike CloseImpl it allows no grace: the channels are aborted first and the agent is stopped
// before this returns. Setting the flag keeps a start still waiting in the queue from running the
// agent and the destructor from handing it to the manager.
void PeerToPeerTransportIce::AbortImpl()
{
    Threading::ScopedLock lock(*m_mutex);
    EndComponents(true);
    m_agentStopArranged = true;
    m_agent->Stop();
}

void PeerToPeerTransportIce::AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor)
{
    // Gives the visitor the concrete transport type, and with it the ICE getters that the general
    // interface lacks.
    visitor.VisitIce(content, component, *this);
}

// Returns a copy taken under the mutex, so callers can use it unlocked while OnConnected replaces
// the entry. An unknown component yields an empty entry, which is why the getters return null
// before the connection.
PeerToPeerTransportIce::ConnectedComponent PeerToPeerTransportIce::GetConnectedComponent(int component)
{
    Threading::ScopedLock lock(*m_mutex);
    const auto found = m_components.find(component);
    return found == m_components.end() ? ConnectedComponent() : found->second;
}

Net::Ice::IIceCandidatePtr PeerToPeerTransportIce::GetConnectedLocalCandidate(int component)
{
    return GetConnectedComponent(component).local;
}

// Also null for a component connected over TCP, which has a stream channel instead;
// GetConnectedStreamChannel is its counterpart.
IO::Channels::IMessageChannelPtr PeerToPeerTransportIce::GetConnectedMessageChannel(int component)
{
    return GetConnectedComponent(component).messageChannel;
}

IO::Channels::IStreamChannelPtr PeerToPeerTransportIce::GetConnectedStreamChannel(int component)
{
    return GetConnectedComponent(component).streamChannel;
}

void PeerToPeerTransportIce::OnLocalCandidates(std::int32_t, const std::vector<Net::Ice::IIceCandidatePtr>& candidates)
{
    ReportLocalCandidates(candidates, false);
}

void PeerToPeerTransportIce::OnLocalCandidatesComplete(std::int32_t)
{
    // The end marker does not count as the first local batch.
    ReportLocalCandidates(std::vector<Net::Ice::IIceCandidatePtr>(), true);
}

void PeerToPeerTransportIce::ReportLocalCandidates(const std::vector<Net::Ice::IIceCandidatePtr>& candidates,
                                                   bool complete)
{
    // Both outlive the locked block: the handler is called without the mutex, so that it may call
    // back into this transport, and the descriptor it receives points into info, which is gone
    // once this method returns.
    boost::shared_ptr<IPeerToPeerTransportHandler> handler;
    Utility::SimpleBuffer info;
    {
        Threading::ScopedLock lock(*m_mutex);
        handler = m_handler.lock();
        if (!handler)
            return;
        info = BuildTransportInfo(candidates, complete);
        // The other half of the start condition in HandleTransportInfoImpl: this batch starts the
        // checks only if the peer's candidates are already here.
        if (!complete && !m_localCandidatesReported)
        {
            m_localCandidatesReported = true;
            if (m_remoteCandidatesReceived)
                m_agent->StartChecks();
        }
    }
    handler->HaveTransportInfo(shared_from_this(), Utility::ConstBufferDescriptor(info));
}

void PeerToPeerTransportIce::OnConnected(std::int32_t streamId, const Net::Ice::IIceCandidatePtr& local,
                                         const Net::Ice::IIceCandidatePtr& remote)
{
    boost::shared_ptr<IPeerToPeerTransportHandler> handler;
    {
        Threading::ScopedLock lock(*m_mutex);
        handler = m_handler.lock();
        if (!handler)
            return;
        // The stream's only component has the stream's number.
        const int component = static_cast<int>(streamId);
        ConnectedComponent connected;
        // The local candidate's transport decides the kind of channel: TCP gives a stream,
        // anything else messages. The other pointer stays null, so a user can tell the kind by
        // which getter returns a channel.
        if (local->GetTransport() == Net::Stun::StunProtocolType::Tcp)
            connected.streamChannel = m_agent->GetStreamChannel(kStream, component);
        else
            connected.messageChannel = m_agent->GetMessageChannel(kStream, component);
        connected.local = local;
        connected.remote = remote;
        // Filed before TransportConnected is raised, so that the handler finds the channel through
        // the getters at once. A further report for the same component replaces the entry.
        m_components[component] = connected;
    }
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Connected");
    handler->TransportConnected(shared_from_this());
}

// Only reports the failure: the agent and the filed components stay as they are until the owner
// closes, aborts or drops the transport.
void PeerToPeerTransportIce::OnFailed(std::int32_t)
{
    boost::shared_ptr<IPeerToPeerTransportHandler> handler;
    {
        Threading::ScopedLock lock(*m_mutex);
        handler = m_handler.lock();
    }
    if (!handler)
        return;
    Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + "Failed");
    handler->TransportFailed(shared_from_this());
}

void PeerToPeerTransportIce::LocateServers(const Net::Ice::IceRemoteServersCallback& callback)
{
    // Without a provider the callback is not called at all, not even with an empty list.
    if (!m_provider)
        return;
    // A provider may answer much later; the weak pointer keeps a pending request from prolonging
    // the transport's life, and an answer that comes after its end is dropped.
    const boost::weak_ptr<PeerToPeerTransportIce> weak = shared_from_this();
    m_provider([weak, callback](const Net::Ice::TurnServerInformationList& servers) {
        if (weak.expired())
            return;
        std::vector<Net::Ice::IceRemoteServerEndPointPtr> endPoints;
        // Only the server end point of each entry is passed on, in the provider's order. An empty
        // list still reaches the callback, as an empty set of end points.
        for (const Net::Ice::TurnServerInformationPtr& server : servers)
            endPoints.push_back(server->server);
        callback(endPoints);
    });
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
