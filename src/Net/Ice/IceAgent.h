#pragma once

#include "IO/ManagedTimer.h"
#include "IO/UserIOWorkItemQueue.h"
#include "Net/Ice/IIceAgent.h"
#include "Net/Ice/IIceAgentHandler.h"
#include "Net/Ice/IIceCandidateGatherer.h"
#include "Net/Ice/IIceCheckHandler.h"
#include "Net/Ice/IIceMediaStream.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceBaseAddressPreferences.h"
#include "Net/Ice/IceBindingRequestFactory.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCandidatePriorityLocalPreferences.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceMediaManager.h"
#include "Net/Stun/IStunAgent.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Turn/Client/ITurnClient.h"
#include "Utility/Random/IRandomByteGenerator.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// An address of the Teredo prefix 2001::/32 (RFC 4380).
bool IsTeredoAddress(const Stun::StunAddress& address);

// The local side of one ICE negotiation (RFC 5245): its credentials and tie-breaker,
// its own STUN stacks, gatherers and media streams. All of its state is guarded by
// one mutex; the work that the network, the timers and the checks cause runs on one
// serial work queue, and the owner's callbacks on a second one, so the owner never
// runs under the agent's mutex. Everything but the owner holds the agent weakly.
class IceAgent : public IIceAgent, public IIceCheckHandler, public boost::enable_shared_from_this<IceAgent>
{
public:
    // What a peer must not predict: the fragment and password authenticate every
    // check and the fragment travels in clear in each of them.
    struct Secrets
    {
        Utility::Utf8String userFragment;
        Utility::Utf8String password;
        std::uint64_t tieBreaker;
    };
    // 3 bytes for a 4-character fragment, 16 for a 24-character password ending in
    // "==", 8 for the tie-breaker, in that order.
    static Secrets DrawSecrets(Utility::IRandomByteGenerator& source);
    // The source Create draws from: the calling thread's cryptographic generator.
    static Utility::IRandomByteGenerator& SecretsSource();

    // An agent whose STUN stacks run; it waits for Start.
    static boost::shared_ptr<IceAgent> Create(IO::io_service& service, IceAgentRole role,
                                              const IceCandidatePriorityTypePreferencesPtr& typePreferences,
                                              const IceBaseAddressPreferencesPtr& basePreferences,
                                              const std::vector<IIceCandidateGathererPtr>& gatherers,
                                              const IIceAgentHandlerPtr& handler);
    // The same with the interface list of the caller's making in place of the
    // system's (tests that give each agent its own address).
    static boost::shared_ptr<IceAgent> Create(IO::io_service& service, IceAgentRole role,
                                              const IceCandidatePriorityTypePreferencesPtr& typePreferences,
                                              const IceBaseAddressPreferencesPtr& basePreferences,
                                              const std::vector<IIceCandidateGathererPtr>& gatherers,
                                              const IIceAgentHandlerPtr& handler,
                                              const IIceNetworkInterfaceManagerPtr& interfaceManager);

    IceAgent(IO::io_service& service, IceAgentRole role, const IceCandidatePriorityTypePreferencesPtr& typePreferences,
             const IceCandidatePriorityLocalPreferencesPtr& localPreferences,
             const IceBaseAddressPreferencesPtr& basePreferences,
             const std::vector<IIceCandidateGathererPtr>& gatherers, const IIceAgentHandlerPtr& handler,
             const IceCredentialsManagerPtr& credentials, const Stun::IStunAgentPtr& stunAgent,
             const Turn::Client::ITurnClientPtr& turnClient, const Stun::IStunClientPtr& stunClient,
             std::uint64_t tieBreaker, const Utility::Utf8String& logPrefix);
    ~IceAgent() override;

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() const override { return m_lockLevel; }
    IceAgentState GetState() override;
    const Utility::Utf8String& GetLocalUserName() const override;
    const Utility::Utf8String& GetLocalPassword() const override;
    void SetRemoteCredentials(const Utility::Utf8String& userFragment, const Utility::Utf8String& password) override;
    void SetTurnCredentials(const Utility::Utf8String& realm, const Utility::Utf8String& userName,
                            const Utility::Utf8String& password) override;
    bool HasMediaStream(int streamId) override;
    bool HasComponent(int streamId, int componentId) override;
    void AddMediaStream(int streamId, int componentCount) override;
    void Start() override;
    void StartChecks() override;
    void Stop() override;
    void AddRemoteCandidates(int streamId, const std::vector<IIceCandidatePtr>& candidates) override;
    void SetRemoteCandidatesComplete(int streamId) override;
    bool IsComponentConnected(int streamId, int componentId) override;
    bool IsMessageComponent(int streamId, int componentId) override;
    bool IsStreamComponent(int streamId, int componentId) override;
    IO::Channels::IMessageChannelPtr GetMessageChannel(int streamId, int componentId) override;
    IO::Channels::IStreamChannelPtr GetStreamChannel(int streamId, int componentId) override;

    void OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                          const Stun::IStunMessagePtr& request, const Stun::StunTransportId& responseTransportId,
                          const Stun::IStunMessagePtr& response) override;
    void OnCheckErrorResponse(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                              const Stun::IStunMessagePtr& request, const Stun::StunTransportId& responseTransportId,
                              const Stun::IStunMessagePtr& response) override;
    void OnCheckFailed(const IIceCheckPtr& check) override;
    void OnTransportFailure(const Stun::StunTransportId& transportId, Stun::StunFailureCode failureCode) override;

    IceAgentRole GetRole();
    std::uint64_t GetTieBreaker() const { return m_tieBreaker; }
    std::int64_t GetTransactionInterval() const { return m_transactionInterval; }
    const Utility::Utf8String& GetLogPrefix() const { return m_logPrefix; }

private:
    struct PendingIncomingCheck
    {
        Stun::StunTransportId transportId;
        IIceLocalCandidatePtr local;
        std::uint32_t priority;
        bool useCandidate;
    };
    struct MediaStreamRecord
    {
        IIceMediaStreamPtr stream;
        std::vector<PendingIncomingCheck> pending;
    };

    void Initialize();
    // Runs the method on the work queue while the agent exists.
    void PostWork(void (IceAgent::*method)());
    void ArmTimer(IO::ManagedTimer& timer, const Chrono::steady_clock::duration& delay,
                  void (IceAgent::*handler)(const boost::system::error_code&));
    // The stream of the check's pair while the check is the pair's current one and
    // the agent runs; null otherwise.
    IIceMediaStreamPtr StreamOfCurrentCheck(const IIceCheckPtr& check);
    MediaStreamRecord* FindMediaStream(std::int32_t streamId);
    void StartStreamGathering(MediaStreamRecord& record);
    void PostLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates);
    void OnLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates);
    static IIceCandidatePtr MakeSignalledCandidate(const IIceLocalCandidatePtr& candidate);
    void OnMediaStreamReady(MediaStreamRecord& record);
    void ArmGatheringPoll();
    void OnGatheringPoll(const boost::system::error_code& error);
    void OnLocalGatheringComplete();
    void ArmRemoteCandidatesTimeout();
    void OnRemoteCandidatesTimeout(const boost::system::error_code& error);
    void StopGatherers();
    void ReleaseStreamResources();

    Stun::IStunMessagePtr OnStunServerRequest(const Stun::StunTransportId& transportId,
                                              const Stun::IStunMessagePtr& request);
    void OnBindingRequest(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& request,
                          const Stun::StunHalfRoutePtr& halfRoute, const Stun::StunFullRoutePtr& fullRoute);
    void SendErrorResponse(const Stun::IStunMessagePtr& request, std::uint32_t code);
    void SwitchRole();
    void ArmPacingTimer(std::int64_t milliseconds);
    void OnPacingTimerExpired(const boost::system::error_code& error);
    void OnPacingTimer();
    void OnMediaStreamChanged(const IIceMediaStreamPtr& stream);
    void UpdateStreamStates();
    void PropagateSelectedFoundations(const IIceMediaStreamPtr& stream);
    void OnReleaseTimerExpired(const boost::system::error_code& error);
    void ReleaseAfterCompletion();

    const int m_lockLevel;
    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    const IO::UserIOWorkItemQueuePtr m_workQueue;
    const boost::shared_ptr<IceFoundationManager> m_foundationManager;
    const IIceStunActivityQueuePtr m_stunActivityQueue;
    const IceCandidatePriorityLocalPreferencesPtr m_localPreferences;
    IIceNetworkInterfaceManagerPtr m_networkInterfaceManager;
    const IIceCandidatePriorityCalculatorPtr m_priorityCalculator;
    const std::vector<IIceCandidateGathererPtr> m_gatherers;
    const IIceAgentHandlerPtr m_handler;
    const IceCredentialsManagerPtr m_credentials;
    const Stun::IStunAgentPtr m_stunAgent;
    const Turn::Client::ITurnClientPtr m_turnClient;
    const Stun::IStunClientPtr m_stunClient;
    const IIceTransportManagerPtr m_transportManager;
    const boost::shared_ptr<IceMediaManager> m_mediaManager;
    const boost::shared_ptr<IceBindingRequestFactory> m_bindingRequestFactory;
    const boost::shared_ptr<IO::ManagedTimer> m_pacingTimer;
    const boost::shared_ptr<IO::ManagedTimer> m_gatheringPollTimer;
    const boost::shared_ptr<IO::ManagedTimer> m_remoteCandidatesTimer;
    const boost::shared_ptr<IO::ManagedTimer> m_releaseTimer;
    const Utility::Utf8String m_logPrefix;
    const std::uint64_t m_tieBreaker;
    const std::int64_t m_transactionInterval;
    IceCandidateGathererContextPtr m_gathererContext;
    IIceCheckHandlerPtr m_checkHandler;
    IceCheckContextPtr m_checkContext;
    std::vector<MediaStreamRecord> m_streams;
    // Binding requests taken in from the STUN server and not answered yet: Stop answers
    // them with 500 while the transports they came over are still up.
    std::vector<Stun::IStunMessagePtr> m_requestsInFlight;
    IceAgentState m_state;
    IceAgentRole m_role;
    unsigned m_roundRobin;
    bool m_gathering;
};

typedef boost::shared_ptr<IceAgent> IceAgentPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
