/*
 * Runs one ICE session: it gathers candidates, paces outgoing connectivity checks, answers the
 * peer's checks and reports selected pairs or failure. Create builds the agent and its STUN and
 * TURN stacks; the user then adds streams, calls Start, exchanges candidates and calls
 * StartChecks. Gatherers, timers and the STUN agent mostly hand their events to one work queue,
 * whose items lock m_mutex and call into the streams. After a step that may end a stream,
 * OnMediaStreamChanged looks at its state, and once no stream is pending or running
 * UpdateStreamStates settles the agent as Completed or Failed. Queued work and timers hold the
 * agent weakly, and Stop is final.
 */
#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IIceCandidateManager.h"
#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IceAgentHandlerQueued.h"
#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCheckHandlerQueued.h"
#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/IceMediaStream.h"
#include "Net/Ice/IceNetworkInterfaceManager.h"
#include "Net/Ice/IceStunActivityQueue.h"
#include "Net/Ice/IceStunStackAssembly.h"
#include "Net/Ice/IceTransportManager.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Random/CryptographicRandomGenerator.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"
#include "Utility/Text/Base64.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// The largest value that ICE allows for a candidate priority, 2^31 - 1. OnBindingRequest refuses a
// check whose PRIORITY lies above it.
const std::uint32_t HighestPriority = 2147483647u;

// Milliseconds between two pacing ticks, with 20 as default and as lower bound: a configured 5, 0
// or -1 gives 20, while 50 stays 50. Without the bound a zero or negative setting would make the
// pacing timer expire at once, over and over. The constructor reads it once, so a later change of
// the setting does not reach an existing agent.
std::int64_t ReadTransactionInterval()
{
    const int configured =
        Utility::ConfigurationManager::Instance()->InternalGet<int>("Tavrin.Library.Net.Ice.TransactionInterval", 20);
    return configured < 20 ? 20 : configured;
}

} // namespace

// Teredo addresses are the IPv6 prefix 2001:0000::/32, so the first four bytes decide: 2001:0:…
// matches and 2001:db8:… does not, its third byte being 0x0d.
bool IsTeredoAddress(const Stun::StunAddress& address)
{
    // Has to come first, since to_v6 throws on an address that holds IPv4.
    if (!address.GetAddress().is_v6())
        return false;
    const boost::asio::ip::address_v6::bytes_type bytes = address.GetAddress().to_v6().to_bytes();
    return bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x00 && bytes[3] == 0x00;
}

// Draws the fragment, the password and the tie-breaker separately, so the fragment, which travels
// in clear in each check, tells nothing about the other two. Three bytes become exactly 4 Base64
// characters, the shortest fragment ICE allows; 16 bytes give the 128 bits it asks of a password.
// With a source that repeats its output the secrets repeat too, as long as the order of the three
// draws is kept.
IceAgent::Secrets IceAgent::DrawSecrets(Utility::IRandomByteGenerator& source)
{
    std::uint8_t fragment[3];
    std::uint8_t password[16];
    std::uint8_t tieBreaker[8];
    source.Generate(fragment, sizeof(fragment));
    source.Generate(password, sizeof(password));
    source.Generate(tieBreaker, sizeof(tieBreaker));
    Secrets secrets;
    secrets.userFragment = Utility::Base64Encode(fragment, sizeof(fragment));
    secrets.password = Utility::Base64Encode(password, sizeof(password));
    // Copied in the machine's own byte order; for a random number the order does not matter, and
    // memcpy avoids reading the array through a pointer of another type.
    std::memcpy(&secrets.tieBreaker, tieBreaker, sizeof(tieBreaker));
    return secrets;
}

// Secrets need a generator whose output cannot be predicted: the password authenticates the
// checks. The log prefix in Create is no secret and uses the thread-local generator.
Utility::IRandomByteGenerator& IceAgent::SecretsSource()
{
    return *Utility::CryptographicRandomGenerator::Instance();
}

// Passes a null interface manager, which makes the other overload keep the one that the
// constructor builds.
boost::shared_ptr<IceAgent> IceAgent::Create(IO::io_service& service, IceAgentRole role,
                                             const IceCandidatePriorityTypePreferencesPtr& typePreferences,
                                             const IceBaseAddressPreferencesPtr& basePreferences,
                                             const std::vector<IIceCandidateGathererPtr>& gatherers,
                                             const IIceAgentHandlerPtr& handler)
{
    return Create(service, role, typePreferences, basePreferences, gatherers, handler,
                  IIceNetworkInterfaceManagerPtr());
}

boost::shared_ptr<IceAgent> IceAgent::Create(IO::io_service& service, IceAgentRole role,
                                             const IceCandidatePriorityTypePreferencesPtr& typePreferences,
                                             const IceBaseAddressPreferencesPtr& basePreferences,
                                             const std::vector<IIceCandidateGathererPtr>& gatherers,
                                             const IIceAgentHandlerPtr& handler,
                                             const IIceNetworkInterfaceManagerPtr& interfaceManager)
{
    const Secrets secrets = DrawSecrets(SecretsSource());
    // One credentials object goes to both the STUN stacks and the agent, so what
    // SetRemoteCredentials stores later is put into the same object that the stacks were assembled
    // with.
    const IceCredentialsManagerPtr credentials =
        boost::make_shared<IceCredentialsManager>(secrets.userFragment, secrets.password);
    const IceStunStacks stacks = IceStunStackAssembly(service, credentials);
    const Utility::Utf8String prefix =
        "[Ice " + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(8) + "]";
    const boost::shared_ptr<IceAgent> agent = boost::make_shared<IceAgent>(
        service, role, typePreferences, boost::make_shared<IceCandidatePriorityLocalPreferences>(), basePreferences,
        gatherers, handler, credentials, stacks.stunAgent, stacks.turnClient, stacks.stunClient, secrets.tieBreaker,
        prefix);
    // Must happen before Initialize, which copies the pointer into the gatherer context; replaced
    // later, the gatherers would go on with the old manager while Start asked the new one.
    if (interfaceManager)
        agent->m_networkInterfaceManager = interfaceManager;
    // Kept out of the constructor because it calls shared_from_this, which works only once a
    // shared_ptr owns the agent. It also comes before the three Start calls, so that the request
    // handler and the attributes are registered before the stacks run.
    agent->Initialize();
    agent->m_stunAgent->Start();
    agent->m_turnClient->Start();
    agent->m_stunClient->Start();
    return agent;
}

// Only builds the parts and wires those that need no pointer back to the agent; Initialize does
// the rest. The user's handler is wrapped with a queue of its own, apart from m_workQueue, which
// runs the agent's steps. The transport manager and the media manager are built on the same STUN
// agent, and the request factory starts with the same role and tie-breaker as the agent, which
// SwitchRole keeps in step.
IceAgent::IceAgent(IO::io_service& service, IceAgentRole role,
                   const IceCandidatePriorityTypePreferencesPtr& typePreferences,
                   const IceCandidatePriorityLocalPreferencesPtr& localPreferences,
                   const IceBaseAddressPreferencesPtr& basePreferences,
                   const std::vector<IIceCandidateGathererPtr>& gatherers, const IIceAgentHandlerPtr& handler,
                   const IceCredentialsManagerPtr& credentials, const Stun::IStunAgentPtr& stunAgent,
                   const Turn::Client::ITurnClientPtr& turnClient, const Stun::IStunClientPtr& stunClient,
                   std::uint64_t tieBreaker, const Utility::Utf8String& logPrefix)
    : m_lockLevel(NetLockLevel(5000)), m_mutex(TAVRIN_SOURCE_LOCATION, m_lockLevel), m_service(service),
      m_workQueue(IO::UserIOWorkItemQueue::Create(service)),
      m_foundationManager(boost::make_shared<IceFoundationManager>()),
      m_stunActivityQueue(boost::make_shared<IceStunActivityQueue>()), m_localPreferences(localPreferences),
      m_networkInterfaceManager(boost::make_shared<IceNetworkInterfaceManager>(basePreferences, logPrefix)),
      m_priorityCalculator(boost::make_shared<IceCandidatePriorityCalculator>(typePreferences, localPreferences)),
      m_gatherers(gatherers),
      m_handler(boost::make_shared<IceAgentHandlerQueued>(Utility::WeakHandler<IIceAgentHandler>(handler),
                                                          IO::UserIOWorkItemQueue::Create(service))),
      m_credentials(credentials), m_stunAgent(stunAgent), m_turnClient(turnClient), m_stunClient(stunClient),
      m_transportManager(boost::make_shared<IceTransportManager>(stunAgent)),
      m_mediaManager(boost::make_shared<IceMediaManager>(stunAgent)),
      m_bindingRequestFactory(boost::make_shared<IceBindingRequestFactory>(m_priorityCalculator, role, tieBreaker)),
      m_pacingTimer(IO::ManagedTimer::Create(service)), m_gatheringPollTimer(IO::ManagedTimer::Create(service)),
      m_remoteCandidatesTimer(IO::ManagedTimer::Create(service)), m_releaseTimer(IO::ManagedTimer::Create(service)),
      m_logPrefix(logPrefix), m_tieBreaker(tieBreaker), m_transactionInterval(ReadTransactionInterval()),
      m_state(IceAgentState::Created), m_role(role), m_roundRobin(0), m_gathering(false)
{
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + " Created " +
                                            (role != IceAgentRole::Controlling ? "Controlled" : "Controlling"));
}

// A timer may still be waiting here, because its handler holds the agent weakly and so does not
// keep it alive.
IceAgent::~IceAgent()
{
    IO::CancelTimerQuietly(*m_pacingTimer);
    IO::CancelTimerQuietly(*m_gatheringPollTimer);
    IO::CancelTimerQuietly(*m_remoteCandidatesTimer);
    IO::CancelTimerQuietly(*m_releaseTimer);
}

// Fills the contexts through which gatherers and checks reach the agent's parts, then registers
// handlers and attributes with the STUN stacks. The callbacks that lead back to the agent are
// weak: the agent holds the objects that store them, and a strong pointer would form a cycle that
// keeps both alive. Call it once, before the stacks are started.
void IceAgent::Initialize()
{
    const boost::weak_ptr<IceAgent> weak(shared_from_this());
    m_gathererContext = boost::make_shared<IceCandidateGathererContext>();
    m_gathererContext->NetworkInterfaceManager = m_networkInterfaceManager;
    m_gathererContext->TransportManager = m_transportManager;
    m_gathererContext->FoundationManager = m_foundationManager;
    m_gathererContext->PriorityCalculator = m_priorityCalculator;
    m_gathererContext->StunAgent = m_stunAgent;
    m_gathererContext->TurnClient = m_turnClient;
    m_gathererContext->StunClient = m_stunClient;
    m_gathererContext->StunActivityQueue = m_stunActivityQueue;
    m_gathererContext->LogName = m_logPrefix;
    // Gatherers deliver candidates through PostLocalCandidates, which takes no lock and only
    // enqueues. That matters because the agent calls StartGathering with m_mutex held, and a
    // gatherer may have candidates ready before that call returns.
    m_gathererContext->Completion = Utility::MakeWeakMethod(weak, &IceAgent::PostLocalCandidates);

    // Check results get the same queue as incoming requests and pacing ticks, so that a check
    // which ends while the agent is sending it does not re-enter the agent.
    m_checkHandler = boost::make_shared<IceCheckHandlerQueued>(
        Utility::WeakHandler<IIceCheckHandler>(boost::weak_ptr<IIceCheckHandler>(shared_from_this())), m_workQueue);

    m_checkContext = boost::make_shared<IceCheckContext>();
    m_checkContext->CheckHandler = m_checkHandler;
    m_checkContext->TransportManager = m_transportManager;
    m_checkContext->BindingRequestFactory = m_bindingRequestFactory;
    // The field is named StunClient but gets the STUN agent, not m_stunClient: checks have to
    // leave from the transports that m_transportManager holds, and those belong to the STUN agent.
    // ICE needs the same local port for sending checks and for receiving the peer's.
    m_checkContext->StunClient = m_stunAgent;
    m_checkContext->TurnClient = m_turnClient;
    m_checkContext->LogPrefix = m_logPrefix;

    // Value 1: Binding requests are authenticated with the short-term credentials, so
    // an unsigned or wrongly signed check is refused before it reaches the agent.
    m_stunAgent->AddRequestHandler(Stun::StunMessageMethod::Binding, 1,
                                   boost::bind(&IceAgent::OnStunServerRequest, Utility::WeakHandler<IceAgent>(weak),
                                               boost::placeholders::_1, boost::placeholders::_2));
    // ICE peers send Binding indications as keepalives. They want no answer and change nothing
    // here, so the handler is empty.
    m_stunAgent->AddIndicationHandler(Stun::StunMessageMethod::Binding, 0,
                                      [](const Stun::StunTransportId&, const Stun::IStunMessagePtr&) {});
    // These are the attributes that checks and their answers carry: the mapped addresses in
    // responses, and the role, PRIORITY and USE-CANDIDATE in requests, which OnBindingRequest
    // reads.
    m_stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerMappedAddress>>());
    m_stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerXorMappedAddress>>());
    m_stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerIceControlled>>());
    m_stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerIceControlling>>());
    m_stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerPriority>>());
    m_stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerUseCandidate>>());
    // Nothing is done for the stack as a whole; failures matter per check and are handled in
    // OnCheckFailed.
    m_stunAgent->SetFailureHandler(
        [](const Stun::StunEndPoint&, const boost::optional<Stun::StunEndPoint>&, Stun::StunFailureCode) {});

    // This client goes to the gatherers and not to the checks, so it needs the Binding method and
    // the mapped addresses but none of the ICE attributes.
    m_stunClient->AddRequestMethod(Stun::StunMessageMethod::Binding, 0);
    m_stunClient->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerMappedAddress>>());
    m_stunClient->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerXorMappedAddress>>());
}

// A snapshot: queued work can change the state as soon as the mutex is released.
IceAgentState IceAgent::GetState()
{
    Threading::ScopedLock lock(m_mutex);
    return m_state;
}

// May differ from the role given to Create, since a role conflict with the peer makes SwitchRole
// turn it round.
IceAgentRole IceAgent::GetRole()
{
    Threading::ScopedLock lock(m_mutex);
    return m_role;
}

// Takes no lock: the local fragment and password are set once, in Create, and SetRemoteCredentials
// replaces the peer's half. The reference points into the credentials object, so copy the string
// if it must outlive the agent.
const Utility::Utf8String& IceAgent::GetLocalUserName() const
{
    return m_credentials->GetLocalUserFragment();
}

const Utility::Utf8String& IceAgent::GetLocalPassword() const
{
    return m_credentials->GetLocalPassword();
}

// Stored in the object shared with the STUN stacks. ICE signs outgoing checks with the peer's
// password, so these have to be known before checks start.
void IceAgent::SetRemoteCredentials(const Utility::Utf8String& userFragment, const Utility::Utf8String& password)
{
    Threading::ScopedLock lock(m_mutex);
    m_credentials->SetRemoteCredentials(userFragment, password);
}

// Belongs before Start, which sets the gatherers going at once; a gatherer that asks the TURN
// client for a relay needs the login by then.
void IceAgent::SetTurnCredentials(const Utility::Utf8String& realm, const Utility::Utf8String& userName,
                                  const Utility::Utf8String& password)
{
    Threading::ScopedLock lock(m_mutex);
    m_turnClient->SetCredentials(realm, userName, password);
}

// Call with m_mutex held. The result points into m_streams, so adding a stream may invalidate it;
// null means an unknown id. Ids are stored unsigned and cast back here, so that a negative id
// still finds the stream added with it.
IceAgent::MediaStreamRecord* IceAgent::FindMediaStream(std::int32_t streamId)
{
    for (MediaStreamRecord& record : m_streams)
        if (static_cast<std::int32_t>(record.stream->GetId()) == streamId)
            return &record;
    return nullptr;
}

bool IceAgent::HasMediaStream(int streamId)
{
    Threading::ScopedLock lock(m_mutex);
    return FindMediaStream(streamId) != nullptr;
}

bool IceAgent::HasComponent(int streamId, int componentId)
{
    Threading::ScopedLock lock(m_mutex);
    const MediaStreamRecord* record = FindMediaStream(streamId);
    // The negative test guards the cast to unsigned. For a stream with two components, 2 gives
    // true and 3 gives false.
    return record != nullptr && componentId >= 0 &&
           record->stream->GetComponentCount() >= static_cast<std::uint32_t>(componentId);
}

// Add streams before Start, which begins gathering for those present at that moment. Ids must be
// distinct, as FindMediaStream stops at the first match. The order counts too: StartChecks begins
// with the first stream added, and the others wait frozen.
void IceAgent::AddMediaStream(int streamId, int componentCount)
{
    Threading::ScopedLock lock(m_mutex);
    if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Debug})
        log(m_logPrefix + " Added Media Stream " + std::to_string(streamId) + " " + std::to_string(componentCount));
    MediaStreamRecord record;
    record.stream = boost::make_shared<IceMediaStream>(static_cast<std::uint32_t>(streamId),
                                                       static_cast<std::uint32_t>(componentCount), m_role,
                                                       m_foundationManager, m_checkContext, m_logPrefix);
    m_streams.push_back(record);
}

// Call it before StartChecks: it sets the state to Gathering whatever was requested earlier, short
// of Stopped.
void IceAgent::Start()
{
    Threading::ScopedLock lock(m_mutex);
    // A stopped agent stays stopped: its pacing would send the stopped streams'
    // checks again, and open their sockets.
    if (m_state == IceAgentState::Stopped)
        return;
    m_state = IceAgentState::Gathering;
    // Interfaces come first, then their preferences, then the gatherers. The priority calculator
    // shares m_localPreferences, so a candidate gathered before the table is filled would get its
    // priority without its address's preference.
    m_networkInterfaceManager->DiscoverInterfaces();
    for (const IceLocalAddress& record : m_networkInterfaceManager->GetInterfaces())
        m_localPreferences->Add(record.address, record.localPreference);
    for (MediaStreamRecord& record : m_streams)
        StartStreamGathering(record);
    // Pacing starts during gathering, not with the checks, because OnPacingTimer also drains the
    // queue of STUN activities handed to the gatherers. The zero delay makes the first tick come
    // at once.
    ArmPacingTimer(0);
    ArmGatheringPoll();
    ArmRemoteCandidatesTimeout();
}

// Starts the gatherers side by side; what they find comes back later through the context's
// Completion, in one or several batches.
void IceAgent::StartStreamGathering(MediaStreamRecord& record)
{
    for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
        gatherer->StartGathering(m_gathererContext, static_cast<std::int32_t>(record.stream->GetId()),
                                 static_cast<std::int32_t>(record.stream->GetComponentCount()));
}

// Checks can begin only when the first stream is Running. If it is not yet, the state stays
// ChecksRequested and OnMediaStreamReady starts the checks when the stream gets there. The
// remaining streams are not started here: OnMediaStreamChanged starts those still frozen when a
// stream ends, and OnCheckSucceeded can unfreeze matching pairs earlier.
void IceAgent::StartChecks()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_state == IceAgentState::Stopped)
        return;
    m_state = IceAgentState::ChecksRequested;
    if (!m_streams.empty() && m_streams.front().stream->GetState() == IceMediaStreamState::Running)
    {
        m_state = IceAgentState::Checking;
        m_streams.front().stream->StartChecks();
        ArmGatheringPoll();
    }
}

// Call with m_mutex held, at the moment the stream goes from Pending to Running, whether local or
// remote candidates brought it there. It carries out a StartChecks that came too early and then
// replays the peer's checks that came too early.
void IceAgent::OnMediaStreamReady(MediaStreamRecord& record)
{
    const IIceMediaStreamPtr stream = record.stream;
    // Compares addresses, so the record has to be the element of m_streams itself and not a copy.
    if (m_state == IceAgentState::ChecksRequested && &record == &m_streams.front())
    {
        m_state = IceAgentState::Checking;
        stream->StartChecks();
        ArmGatheringPoll();
    }
    std::vector<PendingIncomingCheck> pending;
    // Emptied before the replay, so that a stored check is handed to the stream once. They keep
    // the order of arrival.
    pending.swap(record.pending);
    for (const PendingIncomingCheck& check : pending)
    {
        stream->OnIncomingCheck(check.transportId, check.local, check.priority, check.useCandidate);
        // A replayed check can already complete the stream, so the state is looked at after each
        // one.
        OnMediaStreamChanged(stream);
    }
}

void IceAgent::AddRemoteCandidates(int streamId, const std::vector<IIceCandidatePtr>& candidates)
{
    Threading::ScopedLock lock(m_mutex);
    MediaStreamRecord* record = FindMediaStream(streamId);
    // Once stopped, the peer's candidates reach neither a stream nor a gatherer.
    if (record == nullptr || m_state == IceAgentState::Stopped)
        return;
    const IceMediaStreamState before = record->stream->GetState();
    record->stream->AddRemoteCandidates(candidates);
    // Comparing the state before and after catches the change itself, so OnMediaStreamReady does
    // not run again for later candidates. OnLocalCandidates makes the same comparison for its
    // side.
    if (before == IceMediaStreamState::Pending && record->stream->GetState() == IceMediaStreamState::Running)
        OnMediaStreamReady(*record);
    for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
        gatherer->OnRemoteCandidates(m_gathererContext, candidates);
    // The peer is still sending, so the 60 seconds begin anew.
    ArmRemoteCandidatesTimeout();
}

void IceAgent::SetRemoteCandidatesComplete(int streamId)
{
    Threading::ScopedLock lock(m_mutex);
    MediaStreamRecord* record = FindMediaStream(streamId);
    if (record == nullptr || m_state == IceAgentState::Stopped)
        return;
    // A repeated call is ignored. The first one can end the stream, because a stream that has run
    // out of pairs no longer has more to wait for; hence the look at its state.
    if (!record->stream->IsRemoteCandidateGatheringComplete())
    {
        const IIceMediaStreamPtr stream = record->stream;
        stream->RemoteCandidateGatheringComplete();
        OnMediaStreamChanged(stream);
    }
    ArmRemoteCandidatesTimeout();
}

// Called by gatherers, possibly while the agent holds m_mutex, so it does no more than queue a
// copy of the list. An agent that is gone by then drops the batch.
void IceAgent::PostLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates)
{
    const boost::weak_ptr<IceAgent> weak(shared_from_this());
    m_workQueue->Enqueue([weak, candidates] {
        if (const boost::shared_ptr<IceAgent> agent = weak.lock())
            agent->OnLocalCandidates(candidates);
    });
}

// Passes a batch on in three steps: to the gatherers, including the one it came from, then to its
// stream, then to the user's handler. A batch must belong to one stream, as the first candidate's
// stream id is taken for the whole.
void IceAgent::OnLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_state == IceAgentState::Stopped || candidates.empty())
        return;
    for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
        gatherer->OnLocalCandidates(m_gathererContext, candidates);
    MediaStreamRecord* record = FindMediaStream(candidates.front()->GetStreamId());
    if (record == nullptr)
        return;
    const IIceMediaStreamPtr stream = record->stream;
    const IceMediaStreamState before = stream->GetState();
    stream->AddLocalCandidates(candidates);
    if (before == IceMediaStreamState::Pending && stream->GetState() == IceMediaStreamState::Running)
        OnMediaStreamReady(*record);
    std::vector<IIceCandidatePtr> copies;
    copies.reserve(candidates.size());
    // The user gets copies made for signalling, while the stream keeps the originals with their
    // real ports and scope ids, which it needs to send.
    for (const IIceLocalCandidatePtr& candidate : candidates)
        copies.push_back(MakeSignalledCandidate(candidate));
    // New candidates put the next look at the gatherers off by a second.
    ArmGatheringPoll();
    m_handler->OnLocalCandidates(static_cast<std::int32_t>(stream->GetId()), copies);
}

// Makes the copy of a candidate that can be told to the peer. Scope ids are removed because they
// number this machine's interfaces and mean nothing elsewhere. A host candidate has no related
// address of its own and repeats its own address and port.
IIceCandidatePtr IceAgent::MakeSignalledCandidate(const IIceLocalCandidatePtr& candidate)
{
    const bool tcp = candidate->GetTransport() == Stun::StunProtocolType::Tcp;
    Stun::StunAddress address = candidate->GetEndPoint();
    address.ClearScopeId();
    Stun::StunAddress related = candidate->GetType() == IceCandidateType::Host ? candidate->GetEndPoint()
                                                                               : candidate->GetRelatedEndPoint();
    related.ClearScopeId();
    std::uint16_t port = candidate->GetPort();
    std::uint16_t relatedPort =
        candidate->GetType() == IceCandidateType::Host ? candidate->GetPort() : candidate->GetRelatedPort();
    const boost::optional<IceTcpType> tcpType = tcp ? candidate->GetTcpType() : boost::optional<IceTcpType>();
    if (tcp && tcpType && *tcpType == IceTcpType::Active)
    {
        // An active TCP candidate opens connections and accepts none, so its port is of no use to
        // the peer; ICE-TCP signals the discard port 9 instead. A local port of 50000 is thus sent
        // as 9, while passive candidates keep theirs.
        port = 9;
        relatedPort = 9;
    }
    return boost::make_shared<IceCandidate>(candidate->GetStreamId(), candidate->GetComponentId(),
                                            candidate->GetFoundation(), candidate->GetTransport(),
                                            candidate->GetType(), tcpType, candidate->GetPriority(), address, port,
                                            related, relatedPort);
}

// Works in the Checking state only. A call made in Gathering or ChecksRequested has no effect,
// which is why StartChecks and OnMediaStreamReady call it again right after they set Checking.
void IceAgent::ArmGatheringPoll()
{
    if (m_state != IceAgentState::Checking)
        return;
    // Set although no gatherer was asked: the next poll then sees a change from gathering to idle
    // and reports the end, even if the gatherers finished before polling began.
    m_gathering = true;
    ArmTimer(*m_gatheringPollTimer, boost::chrono::seconds(1), &IceAgent::OnGatheringPoll);
}

// Gatherers do not announce that they are done, so they are asked once a second. If the last one
// falls idle 0.4 s after the timer was armed, the poll at 1 s reports completion and does not arm
// the timer again; while one is busy the polling goes on.
void IceAgent::OnGatheringPoll(const boost::system::error_code& error)
{
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    if (m_state != IceAgentState::Checking)
        return;
    const bool wasGathering = m_gathering;
    m_gathering = false;
    for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
        if (gatherer->IsGathering())
        {
            m_gathering = true;
            break;
        }
    if (wasGathering && !m_gathering)
        OnLocalGatheringComplete();
    else
        ArmGatheringPoll();
}

// Runs with m_mutex held. For each stream the user hears that its candidates are complete before
// OnMediaStreamChanged looks at it, so a failure brought about by this very step is reported after
// that.
void IceAgent::OnLocalGatheringComplete()
{
    const std::vector<MediaStreamRecord> records = m_streams;
    for (const MediaStreamRecord& record : records)
    {
        record.stream->LocalCandidateGatheringComplete();
        m_handler->OnLocalCandidatesComplete(static_cast<std::int32_t>(record.stream->GetId()));
        OnMediaStreamChanged(record.stream);
    }
}

// Waits 60 seconds from the latest call made while Checking; an earlier call arms nothing.
void IceAgent::ArmRemoteCandidatesTimeout()
{
    if (m_state != IceAgentState::Checking)
        return;
    ArmTimer(*m_remoteCandidatesTimer, boost::chrono::seconds(60), &IceAgent::OnRemoteCandidatesTimeout);
}

// Takes a minute's silence as the end of the peer's candidates. Without it, a peer that never
// signals the end would leave a stream waiting for more, with no failure reported. Streams already
// marked complete are passed over.
void IceAgent::OnRemoteCandidatesTimeout(const boost::system::error_code& error)
{
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    if (m_state != IceAgentState::Checking)
        return;
    const std::vector<MediaStreamRecord> records = m_streams;
    for (const MediaStreamRecord& record : records)
    {
        if (record.stream->IsRemoteCandidateGatheringComplete())
            continue;
        if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Debug})
            log(m_logPrefix + " Media Stream " + std::to_string(record.stream->GetId()) +
                " Remote candidate gathering timed out");
        record.stream->RemoteCandidateGatheringComplete();
        OnMediaStreamChanged(record.stream);
    }
}

// Can be called in any state, and a second call does nothing. The state is set first, so that work
// still queued finds Stopped and turns back. The STUN stacks go last, because the error responses
// and the release of transports before them still use the stacks.
void IceAgent::Stop()
{
    Threading::ScopedLock lock(m_mutex);
    if (m_state == IceAgentState::Stopped)
        return;
    m_state = IceAgentState::Stopped;
    // Their posted answers would find the STUN stack stopped and the sockets closed.
    for (const Stun::IStunMessagePtr& request : m_requestsInFlight)
        SendErrorResponse(request, 500);
    m_requestsInFlight.clear();
    IO::CancelTimerQuietly(*m_pacingTimer);
    IO::CancelTimerQuietly(*m_gatheringPollTimer);
    IO::CancelTimerQuietly(*m_remoteCandidatesTimer);
    IO::CancelTimerQuietly(*m_releaseTimer);
    StopGatherers();
    // As the state is Stopped by now, this releases the streams entirely, including the selected
    // pairs of one that had completed.
    ReleaseStreamResources();
    for (const MediaStreamRecord& record : m_streams)
        record.stream->Stop();
    m_stunAgent->Stop();
    m_turnClient->Stop();
    m_stunClient->Stop();
}

// Reached from UpdateStreamStates and again from Stop, so a gatherer has to accept being stopped
// twice.
void IceAgent::StopGatherers()
{
    for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
        gatherer->Stop();
}

// Has two outcomes per stream, and the agent's state takes part in the choice. After completion
// with one stream connected and another failed, the first keeps its selected pairs and loses the
// rest, and the second loses everything. The transport manager and the gatherers are both told,
// with the same list.
void IceAgent::ReleaseStreamResources()
{
    for (const MediaStreamRecord& record : m_streams)
    {
        const std::int32_t id = static_cast<std::int32_t>(record.stream->GetId());
        if (m_state == IceAgentState::Completed && record.stream->GetState() == IceMediaStreamState::Completed)
        {
            std::vector<IIceCandidatePairPtr> selected;
            // ICE numbers components from 1, so the loop includes the count itself.
            for (std::uint32_t component = 1; component <= record.stream->GetComponentCount(); ++component)
                selected.push_back(record.stream->GetSelectedPair(component).pair);
            m_transportManager->ReleaseUnselected(id, selected);
            for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
                gatherer->ReleaseUnselected(m_gathererContext, id, selected);
        }
        else
        {
            m_transportManager->ReleaseStream(id);
            for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
                gatherer->OnStreamStopped(m_gathererContext, id);
        }
    }
}

// Components are registered with the media manager in UpdateStreamStates, once no stream is
// pending or running. A stream that has its pair is therefore not yet connected here while another
// stream is still checking.
bool IceAgent::IsComponentConnected(int streamId, int componentId)
{
    Threading::ScopedLock lock(m_mutex);
    return m_mediaManager->IsComponentConnected(streamId, componentId);
}

bool IceAgent::IsMessageComponent(int streamId, int componentId)
{
    Threading::ScopedLock lock(m_mutex);
    return m_mediaManager->IsMessageComponent(streamId, componentId);
}

bool IceAgent::IsStreamComponent(int streamId, int componentId)
{
    Threading::ScopedLock lock(m_mutex);
    return m_mediaManager->IsStreamComponent(streamId, componentId);
}

// Like the stream variant below, meant for after OnConnected, when the component has been
// registered; IsMessageComponent and IsStreamComponent tell which of the two to ask for.
IO::Channels::IMessageChannelPtr IceAgent::GetMessageChannel(int streamId, int componentId)
{
    Threading::ScopedLock lock(m_mutex);
    return m_mediaManager->GetMessageChannel(streamId, componentId);
}

IO::Channels::IStreamChannelPtr IceAgent::GetStreamChannel(int streamId, int componentId)
{
    Threading::ScopedLock lock(m_mutex);
    return m_mediaManager->GetStreamChannel(streamId, componentId);
}

// Runs the method later on the work queue, in turn with check results and incoming requests. The
// method locks m_mutex itself and must test the state again, because Stop may have run in between.
void IceAgent::PostWork(void (IceAgent::*method)())
{
    const boost::weak_ptr<IceAgent> weak(shared_from_this());
    m_workQueue->Enqueue([weak, method] {
        if (const boost::shared_ptr<IceAgent> agent = weak.lock())
            (agent.get()->*method)();
    });
}

// Sets a new expiry, replacing the earlier one for that timer. The handlers return at once on an
// error, so a cancelled wait does nothing. The weak binding lets the agent be destroyed while a
// timer waits.
void IceAgent::ArmTimer(IO::ManagedTimer& timer, const Chrono::steady_clock::duration& delay,
                        void (IceAgent::*handler)(const boost::system::error_code&))
{
    timer.ExpiresFromNow(delay);
    timer.AsyncWait(Utility::MakeWeakMethod(boost::weak_ptr<IceAgent>(shared_from_this()), handler));
}

// Null when the agent has stopped, the check has no pair, or the pair has since moved on to a
// newer check. The last case keeps a late failure of a replaced check from failing a pair whose
// new check is still under way. Call with m_mutex held.
IIceMediaStreamPtr IceAgent::StreamOfCurrentCheck(const IIceCheckPtr& check)
{
    if (m_state == IceAgentState::Stopped)
        return IIceMediaStreamPtr();
    const IIceCandidatePairPtr pair = check->GetPair();
    if (!pair || !pair->IsCurrentCheck(check))
        return IIceMediaStreamPtr();
    MediaStreamRecord* record = FindMediaStream(pair->GetStreamId());
    return record != nullptr ? record->stream : IIceMediaStreamPtr();
}

// Pacing.

void IceAgent::ArmPacingTimer(std::int64_t milliseconds)
{
    ArmTimer(*m_pacingTimer, boost::chrono::milliseconds(milliseconds), &IceAgent::OnPacingTimerExpired);
}

// Only posts the tick. The next wait is armed at the end of OnPacingTimer, so ticks do not pile up
// behind a slow one.
void IceAgent::OnPacingTimerExpired(const boost::system::error_code& error)
{
    if (error)
        return;
    PostWork(&IceAgent::OnPacingTimer);
}

void IceAgent::OnPacingTimer()
{
    Threading::ScopedLock lock(m_mutex);
    // A failed agent has nothing left to pace: ticking on until Stop would only wake
    // the process 50 times a second.
    if (m_state == IceAgentState::Stopped || m_state == IceAgentState::Failed)
        return;
    // A tick starts at most one queued activity or one check, which keeps the agent's sending rate
    // within the interval. Queued activities go first, so no check is sent while there are any.
    // They run with m_mutex held.
    if (m_stunActivityQueue->GetSize() > 0)
    {
        const StunActivity activity = m_stunActivityQueue->Pop();
        activity();
    }
    else
    {
        // Goes round the streams once at most, beginning after the one served last. With three
        // streams and m_roundRobin at 0 it offers the turn to 1, 2 and 0; if stream 2 sends, the
        // next tick begins at 0. A stream with nothing to send thus passes its turn on within the
        // same tick.
        for (std::size_t offered = 0; offered < m_streams.size(); ++offered)
        {
            m_roundRobin = m_roundRobin + 1 >= m_streams.size() ? 0 : m_roundRobin + 1;
            const IIceMediaStreamPtr stream = m_streams[m_roundRobin].stream;
            if (stream->GetState() == IceMediaStreamState::Running)
            {
                stream->Update();
                OnMediaStreamChanged(stream);
            }
            // The state is read again because Update may just have ended the stream. The loop
            // stops when a check was really sent.
            if (stream->GetState() == IceMediaStreamState::Running && stream->IsActive() && stream->SendNextCheck())
                break;
        }
    }
    // OnMediaStreamChanged may have ended the agent during this tick. Stopped needs no test here:
    // the mutex has been held since the check at the top, so Stop cannot have come in between.
    if (m_state != IceAgentState::Completed && m_state != IceAgentState::Failed)
        ArmPacingTimer(m_transactionInterval);
}

// Incoming checks.

Stun::IStunMessagePtr IceAgent::OnStunServerRequest(const Stun::StunTransportId& transportId,
                                                    const Stun::IStunMessagePtr& request)
{
    // Called by the STUN stack; it notes the request and leaves the work to the queue.
    // OnBindingRequest does not read the routes: the queued item merely holds them until it has
    // run.
    Stun::StunHalfRoutePtr halfRoute;
    Stun::StunFullRoutePtr fullRoute;
    {
        Threading::ScopedLock lock(m_mutex);
        // Noted before it is queued, so that Stop can answer a request whose turn has not come.
        m_requestsInFlight.push_back(request);
        if (transportId.GetProtocolType() == Stun::StunProtocolType::Tcp)
            fullRoute = m_transportManager->GetFullRoute(transportId);
        else
            halfRoute = m_transportManager->GetHalfRoute(transportId);
    }
    const boost::weak_ptr<IceAgent> weak(shared_from_this());
    m_workQueue->Enqueue([weak, transportId, request, halfRoute, fullRoute] {
        if (const boost::shared_ptr<IceAgent> agent = weak.lock())
            agent->OnBindingRequest(transportId, request, halfRoute, fullRoute);
    });
    // No answer yet: OnBindingRequest or Stop sends it later through SendResponse.
    return Stun::IStunMessagePtr();
}

// Answers a request once, with an error or with success, and then hands it to its stream as an
// incoming check. The order matters: malformed requests are refused before they can switch the
// role, and a role conflict is settled before the check counts for a pair.
void IceAgent::OnBindingRequest(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& request,
                                const Stun::StunHalfRoutePtr&, const Stun::StunFullRoutePtr&)
{
    Threading::ScopedLock lock(m_mutex);
    const auto inFlight = std::find(m_requestsInFlight.begin(), m_requestsInFlight.end(), request);
    // Not in flight any more: Stop has answered it.
    if (inFlight == m_requestsInFlight.end())
        return;
    m_requestsInFlight.erase(inFlight);
    // Covers a request that arrived after Stop had cleared the list.
    if (m_state == IceAgentState::Stopped)
        return SendErrorResponse(request, 500);
    // The STUN server's short-term authenticator has verified the signature; a
    // request without one must still never reach the streams or the role.
    if (!request->HasAttribute(Stun::StunAttributeType::MessageIntegrity))
        return SendErrorResponse(request, 400);
    // The serializer is a shared instance that holds the value last read, so the priority is
    // copied out before another message is read. A missing PRIORITY, 0 or 2147483648 gets 400.
    StunAttributeSerializerPriority& priorityAttribute = *StunAttributeSerializerPriority::Instance();
    if (!request->GetAttribute(priorityAttribute) || priorityAttribute.GetValue() == 0 ||
        priorityAttribute.GetValue() > HighestPriority)
        return SendErrorResponse(request, 400);
    const std::uint32_t priority = priorityAttribute.GetValue();
    const bool useCandidate = request->HasAttribute(Stun::StunAttributeType::UseCandidate);
    // Both sides claim the controlling role here. The larger tie-breaker keeps it: with 9 here and
    // 5 in the request the peer gets 487 and has to switch; with 5 here and 9 there this agent
    // switches and goes on to answer the request normally. Equal values get 487.
    if (m_role == IceAgentRole::Controlling)
    {
        StunAttributeSerializerIceControlling& controlling = *StunAttributeSerializerIceControlling::Instance();
        if (request->GetAttribute(controlling))
        {
            if (m_tieBreaker >= controlling.GetValue())
                return SendErrorResponse(request, 487);
            SwitchRole();
        }
    }
    else
    {
        // The mirror case, both sides controlled: the larger tie-breaker has to become
        // controlling. With 5 here and 9 in the request the peer gets 487; with 9 here and 5 there
        // this agent takes over control.
        StunAttributeSerializerIceControlled& controlled = *StunAttributeSerializerIceControlled::Instance();
        if (request->GetAttribute(controlled))
        {
            if (m_tieBreaker < controlled.GetValue())
                return SendErrorResponse(request, 487);
            SwitchRole();
        }
    }
    // The receiving transport tells which candidate, and so which stream, the check is meant for.
    // If either is unknown, the request cannot be credited to a pair and gets 500.
    const IIceLocalCandidatePtr local = m_transportManager->GetLocalCandidate(transportId);
    if (!local)
        return SendErrorResponse(request, 500);
    MediaStreamRecord* record = FindMediaStream(local->GetStreamId());
    if (record == nullptr)
        return SendErrorResponse(request, 500);

    const Stun::IStunMessagePtr response = Stun::CreateStunMessage(
        Stun::StunMessageClass::SuccessResponse, request->GetMethod(), request->GetTransactionId());
    // Tells the peer the address its request came from, as seen here. Behind a NAT this is how it
    // learns an address that it did not gather.
    Stun::StunAttributeSerializerXorMappedAddress& mapped = *Stun::StunAttributeSerializerXorMappedAddress::Instance();
    mapped.SetIPEndPoint(IPEndPoint(transportId.remote.GetAddress().GetAddress(), transportId.remote.GetPort()));
    response->AddAttribute(mapped);
    m_stunAgent->SendResponse(request, response);

    // Translates the transport the request came in on to the one that pairs are known by.
    // OnCheckSucceeded does the same for outgoing checks, so both directions meet at the same
    // pair.
    const Stun::StunTransportId pairTransportId =
        local->GetCandidateManager()->GetPairTransportId(m_transportManager, transportId);
    // The peer can start checking before this side has its candidates. Such a check is answered
    // above all the same, so the peer need not repeat it, and kept for OnMediaStreamReady.
    if (record->stream->GetState() == IceMediaStreamState::Pending)
    {
        record->pending.push_back(PendingIncomingCheck{pairTransportId, local, priority, useCandidate});
        return;
    }
    const IIceMediaStreamPtr stream = record->stream;
    stream->OnIncomingCheck(pairTransportId, local, priority, useCandidate);
    OnMediaStreamChanged(stream);
}

// The codes used are 400 for a malformed request, 487 for a role conflict and 500 when the agent
// cannot serve it. The response takes over method and transaction id, by which the peer matches it
// to its request.
void IceAgent::SendErrorResponse(const Stun::IStunMessagePtr& request, std::uint32_t code)
{
    const Stun::IStunMessagePtr response = Stun::CreateStunMessage(Stun::StunMessageClass::ErrorResponse,
                                                                   request->GetMethod(), request->GetTransactionId());
    Stun::StunAttributeSerializerErrorCode& errorCode = *Stun::StunAttributeSerializerErrorCode::Instance();
    errorCode.SetErrorCode(code);
    response->AddAttribute(errorCode);
    m_stunAgent->SendResponse(request, response);
}

// Call with m_mutex held. The role lives in three places that must agree: the agent, the request
// factory and the streams. With the old role left in the factory, the next checks would carry it
// and meet the same conflict; the streams need it because pair priorities in ICE depend on which
// side controls.
void IceAgent::SwitchRole()
{
    m_role = m_role == IceAgentRole::Controlling ? IceAgentRole::Controlled : IceAgentRole::Controlling;
    m_bindingRequestFactory->SetRole(m_role);
    for (const MediaStreamRecord& record : m_streams)
        record.stream->SetRole(m_role);
}

// Check results.

void IceAgent::OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                                const Stun::IStunMessagePtr& request, const Stun::StunTransportId& responseTransportId,
                                const Stun::IStunMessagePtr& response)
{
    // Unlike the two failure handlers this does not ask whether the check is the pair's current
    // one: a late success still proves that the path works.
    Threading::ScopedLock lock(m_mutex);
    if (m_state == IceAgentState::Stopped)
        return;
    const IIceCandidatePairPtr pair = check->GetPair();
    MediaStreamRecord* record = pair ? FindMediaStream(pair->GetStreamId()) : nullptr;
    if (record == nullptr)
        return;
    const IIceMediaStreamPtr stream = record->stream;
    // The answer has to come back along the very path the request took. One from another address
    // or on another transport proves nothing about this pair, so the check counts as failed.
    if (responseTransportId != requestTransportId)
        stream->OnCheckFailed(check);
    else
    {
        const Stun::StunTransportId pairTransportId =
            pair->GetLocalCandidate()->GetCandidateManager()->GetPairTransportId(m_transportManager,
                                                                                 requestTransportId);
        // Once the stream has a valid pair for each of its components, the foundations of those
        // pairs are likely to work for others too, so running streams may check matching pairs
        // without waiting for their turn.
        if (stream->OnCheckSucceeded(check, pairTransportId, request, response) &&
            stream->HasValidPairForEveryComponent())
        {
            const std::vector<IIceCandidatePairPtr> valid = stream->GetValidPairs();
            for (const MediaStreamRecord& other : m_streams)
                if (other.stream != stream && other.stream->GetState() == IceMediaStreamState::Running)
                    other.stream->UnfreezeFoundations(valid);
        }
    }
    OnMediaStreamChanged(stream);
}

void IceAgent::OnCheckErrorResponse(const IIceCheckPtr& check, const Stun::StunTransportId&,
                                    const Stun::IStunMessagePtr& request, const Stun::StunTransportId&,
                                    const Stun::IStunMessagePtr& response)
{
    // Separates a role conflict, after which the check is worth repeating, from the other errors,
    // which fail it.
    Threading::ScopedLock lock(m_mutex);
    const IIceMediaStreamPtr stream = StreamOfCurrentCheck(check);
    if (!stream)
        return;
    Stun::StunAttributeSerializerErrorCode& errorCode = *Stun::StunAttributeSerializerErrorCode::Instance();
    const bool hasCode = response->GetAttribute(errorCode);
    // A 487 counts only if the request carried the role the agent still has. Say two checks went
    // out as controlling and both come back with 487: the first makes the agent controlled, and
    // the second, sent with the old role, does not switch it back.
    const bool carriedOwnRole =
        request->HasAttribute(m_role == IceAgentRole::Controlling ? Stun::StunAttributeType::IceControlling
                                                                  : Stun::StunAttributeType::IceControlled);
    // Tested for presence first, because the shared serializer can still hold the code of an
    // earlier message.
    if (hasCode && errorCode.GetErrorCode() == 487 && carriedOwnRole)
    {
        // The role is switched before the check is triggered again, so that the repeated request
        // carries the new one.
        SwitchRole();
        stream->TriggerCheck(check);
        return;
    }
    stream->OnCheckFailed(check);
    OnMediaStreamChanged(stream);
}

void IceAgent::OnCheckFailed(const IIceCheckPtr& check)
{
    Threading::ScopedLock lock(m_mutex);
    const IIceMediaStreamPtr stream = StreamOfCurrentCheck(check);
    if (!stream)
        return;
    stream->OnCheckFailed(check);
    OnMediaStreamChanged(stream);
}

void IceAgent::OnTransportFailure(const Stun::StunTransportId&, Stun::StunFailureCode) {}

// Completion.

void IceAgent::OnMediaStreamChanged(const IIceMediaStreamPtr& stream)
{
    // Called with m_mutex held after a step that may have ended the stream; in other states it
    // does nothing. Calling it again for a stream that has ended is harmless to the result, since
    // UpdateStreamStates settles the agent once.
    const IceMediaStreamState state = stream->GetState();
    if (state != IceMediaStreamState::Completed && state != IceMediaStreamState::Failed)
        return;
    // StartChecks began with the first stream only. Streams still frozen when one ends, whether it
    // succeeded or failed, are started now; otherwise they might wait forever.
    for (const MediaStreamRecord& record : m_streams)
        if (record.stream != stream && record.stream->GetState() == IceMediaStreamState::Running &&
            record.stream->IsFrozen())
            record.stream->StartChecks();
    UpdateStreamStates();
    // The state is read after UpdateStreamStates: if this was the last stream, the agent is no
    // longer Checking and no one is left to use the foundations.
    if (m_state == IceAgentState::Checking && state == IceMediaStreamState::Completed)
        PropagateSelectedFoundations(stream);
}

// Tells the streams, the finished one included, which foundations led to a selected pair. A
// component without a selected pair is skipped.
void IceAgent::PropagateSelectedFoundations(const IIceMediaStreamPtr& stream)
{
    for (std::uint32_t component = 1; component <= stream->GetComponentCount(); ++component)
    {
        const IceSelectedPair selected = stream->GetSelectedPair(component);
        if (!selected.pair)
            continue;
        for (const MediaStreamRecord& record : m_streams)
            record.stream->AddSelectedFoundation(selected.pair->GetFoundation());
    }
}

// Settles the agent when no stream is Pending or Running. One connected stream is enough: with one
// completed and one failed the agent is Completed, and the user gets OnConnected for the first and
// OnFailed for the second.
void IceAgent::UpdateStreamStates()
{
    // Makes the outcome final, so the user's handler is not told twice.
    if (m_state == IceAgentState::Completed || m_state == IceAgentState::Failed)
        return;
    for (const MediaStreamRecord& record : m_streams)
    {
        const IceMediaStreamState state = record.stream->GetState();
        if (state == IceMediaStreamState::Pending || state == IceMediaStreamState::Running)
            return;
    }
    bool completed = false;
    for (const MediaStreamRecord& record : m_streams)
    {
        const IIceMediaStreamPtr& stream = record.stream;
        const std::int32_t id = static_cast<std::int32_t>(stream->GetId());
        if (stream->GetState() == IceMediaStreamState::Completed)
        {
            completed = true;
            std::vector<IIceCandidatePairPtr> pairs;
            IIceCandidatePtr local;
            IIceCandidatePtr remote;
            for (std::uint32_t component = 1; component <= stream->GetComponentCount(); ++component)
            {
                const IceSelectedPair selected = stream->GetSelectedPair(component);
                if (!selected.pair)
                    continue;
                Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + " Selected Candidate Pair " +
                                                        selected.pair->ToString());
                pairs.push_back(selected.pair);
                // Registered before OnConnected is issued, so that a handler which asks for the
                // channel right away finds the component.
                m_mediaManager->AddConnectedComponent(id, static_cast<int>(component), selected.applicationData);
                // The user is told the pair of component 1 alone. The local candidate is the
                // signalling copy, so an active TCP one shows port 9 here too.
                if (component == 1)
                {
                    local = MakeSignalledCandidate(selected.pair->GetLocalCandidate());
                    remote = selected.pair->GetRemoteCandidate();
                }
            }
            for (const IIceCandidateGathererPtr& gatherer : m_gatherers)
                gatherer->OnChecksCompleted(m_gathererContext, id, pairs);
            m_handler->OnConnected(id, local, remote);
        }
        else
            m_handler->OnFailed(id);
    }
    if (completed)
    {
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + " Ice Completed");
        m_state = IceAgentState::Completed;
    }
    else
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + " Ice Failed");
        m_state = IceAgentState::Failed;
    }
    // Stopped after the loop, so that the gatherers first learn the selected pairs through
    // OnChecksCompleted.
    StopGatherers();
    // ICE keeps unselected candidates for three more seconds: the peer may still be finishing and
    // repeating checks, which OnBindingRequest can answer as long as the transports exist.
    ArmTimer(*m_releaseTimer, boost::chrono::seconds(3), &IceAgent::OnReleaseTimerExpired);
}

// Releases on the work queue rather than in the timer's callback, in turn with requests that are
// still waiting there.
void IceAgent::OnReleaseTimerExpired(const boost::system::error_code& error)
{
    if (error)
        return;
    PostWork(&IceAgent::ReleaseAfterCompletion);
}

void IceAgent::ReleaseAfterCompletion()
{
    Threading::ScopedLock lock(m_mutex);
    // Stop may have run after the timer expired; it has then released the streams and stopped the
    // stacks already.
    if (m_state == IceAgentState::Stopped)
        return;
    ReleaseStreamResources();
    // A connect still in flight is a check's on a transport just released (the
    // selected pair's is up): nobody waits for it any more, and towards a peer that
    // drops its SYNs it would hold its socket for the kernel's two minutes. The
    // factory stays usable.
    m_stunAgent->GetTransportProtocolFactory()->Stop();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
