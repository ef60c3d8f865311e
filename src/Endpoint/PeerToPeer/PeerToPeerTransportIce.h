#pragma once
#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/IOService.h"
#include "Net/Ice/IIceAgent.h"
#include "Net/Ice/IIceAgentHandler.h"
#include "Net/Ice/IIceCandidate.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceRemoteServersLocator.h"
#include "Net/Ice/TurnServerInformation.h"
#include "Utility/Text/StringTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Utility {
class HierarchicalMutex;
}
namespace Endpoint {
namespace PeerToPeer {

class IPeerToPeerTransportHandler;

// The transport "ICE": one ICE agent with one stream (1) of one component (1) finds a
// direct path to the peer over UDP or TCP. Its information carries the agent's
// credentials and, batch by batch, its candidates; the peer's information goes to
// the agent. Checks start once, when the first local batch has gone out and the
// first non-empty batch of the peer's has gone in, whichever comes second.
//
// Reports, each after the mutex is released: CandidateGatheringComplete (once, at
// Start, before the agent starts, so the first information, credentials alone, goes
// out before any candidate), HaveTransportInfo (each local batch, then the end of
// them), TransportConnected, TransportFailed (no pair succeeded). Never
// TransportModified.
//
// The connected component's channel stays with the agent: a byte stream for a TCP
// path, a datagram channel for a UDP one, over which the session runs its reliable
// stream. Abort stops the agent at once; Close gives the component's channels 20 ms
// to finish first. A transport dropped without either stops its agent as Close
// does, 20 ms after it goes (the component's channel is its user's, and may still
// have its last packets to send), so that the agent's sockets and timers do not
// outlive it.
class PeerToPeerTransportIce : public IPeerToPeerTransport,
                               public Net::Ice::IIceAgentHandler,
                               public boost::enable_shared_from_this<PeerToPeerTransportIce>
{
public:
    typedef boost::function<void(const Net::Ice::TurnServerInformationList&)> ServerInformationCallback;
    // Answers, maybe later, with the servers the agent may ask for its reflexive
    // candidates.
    typedef boost::function<void(const ServerInformationCallback&)> ServerInformationProvider;
    typedef boost::function<Net::Ice::IIceAgentPtr(IO::io_service&, std::int32_t, Net::Ice::IceAgentRole,
                                                   const Net::Ice::IIceAgentHandlerPtr&,
                                                   const Net::Ice::IceRemoteServersLocator&)>
        AgentFactory;

    // Stands for the agent in the closed-channel manager: aborting it (a grace period
    // after a graceful close) stops the agent. Never read or written.
    class IceAgentStopper : public IO::Channels::IStreamChannel
    {
    public:
        explicit IceAgentStopper(const Net::Ice::IIceAgentPtr& agent);

    private:
        IO::io_service& GetIOServiceImpl() override;
        IStreamChannel& GetLowestLayerImpl() override { return *this; }
        const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
        int GetLockLevelImpl() override;
        void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
        void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
        void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
        void CloseImpl() override;
        void AbortImpl() override;

        const Net::Ice::IIceAgentPtr m_agent;
    };

    // The agent from Net::Ice::CreateIceAgent: controlled for the responder,
    // controlling for the initiator.
    static boost::shared_ptr<PeerToPeerTransportIce> Create(IO::io_service& service, std::uint32_t mode,
                                                            PeerToPeerSessionRole role,
                                                            const ServerInformationProvider& provider);
    // The agent from the given factory (tests).
    static boost::shared_ptr<PeerToPeerTransportIce> Create(IO::io_service& service, std::uint32_t mode,
                                                            PeerToPeerSessionRole role,
                                                            const ServerInformationProvider& provider,
                                                            const AgentFactory& agentFactory);
    // Stops the agent unless Close or Abort has seen to it.
    ~PeerToPeerTransportIce() override;

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() override;
    Utility::Utf8String GetDisplayName() const override;

    // Of the component that OnConnected reported (the session asks for 1); empty for
    // any other number.
    Net::Ice::IIceCandidatePtr GetConnectedLocalCandidate(int component);
    IO::Channels::IMessageChannelPtr GetConnectedMessageChannel(int component);
    IO::Channels::IStreamChannelPtr GetConnectedStreamChannel(int component);

    // The agent's callbacks, which arrive through its queued handler, never under
    // the agent's lock.
    void OnLocalCandidates(std::int32_t streamId, const std::vector<Net::Ice::IIceCandidatePtr>& candidates) override;
    void OnLocalCandidatesComplete(std::int32_t streamId) override;
    void OnConnected(std::int32_t streamId, const Net::Ice::IIceCandidatePtr& local,
                     const Net::Ice::IIceCandidatePtr& remote) override;
    void OnFailed(std::int32_t streamId) override;

private:
    struct ConnectedComponent
    {
        IO::Channels::IMessageChannelPtr messageChannel;
        IO::Channels::IStreamChannelPtr streamChannel;
        Net::Ice::IIceCandidatePtr local;
        Net::Ice::IIceCandidatePtr remote;
    };

    PeerToPeerTransportIce(IO::io_service& service, const ServerInformationProvider& provider);
    void SetIceAgent(const Net::Ice::IIceAgentPtr& agent);

    Utility::Utf8String GetNameImpl() const override;
    void StartImpl(const boost::shared_ptr<IPeerToPeerTransportHandler>& handler) override;
    PeerToPeerTerminationReason HandleTransportInfoImpl(Utility::ConstBufferDescriptor info) override;
    Utility::SimpleBuffer GetTransportInfoImpl() override;
    bool IsConnectedImpl(int component) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor) override;

    // The agent's Start, unless Close or Abort came first.
    void StartAgent();
    // A copy of the entry, empty for a number without one.
    ConnectedComponent GetConnectedComponent(int component);
    // Sends a local batch (or the end marker) to the handler; the first batch
    // starts the checks once the peer's candidates are in.
    void ReportLocalCandidates(const std::vector<Net::Ice::IIceCandidatePtr>& candidates, bool complete);
    // Under the mutex.
    Utility::SimpleBuffer BuildTransportInfo(const std::vector<Net::Ice::IIceCandidatePtr>& candidates,
                                             bool complete);
    // Closes (or aborts) the channels of every connected component.
    void EndComponents(bool abort);
    // Hands the agent to the closed-channel manager, which stops it after its grace
    // period (20 ms).
    void ArrangeAgentStop();
    // The agent's server locator: asks the provider, answers with the servers.
    void LocateServers(const Net::Ice::IceRemoteServersCallback& callback);

    boost::shared_ptr<Utility::HierarchicalMutex> m_mutex;
    IO::io_service& m_service;
    const ServerInformationProvider m_provider;
    Net::Ice::IIceAgentPtr m_agent;
    boost::weak_ptr<IPeerToPeerTransportHandler> m_handler;
    const std::string m_logPrefix;
    bool m_localCandidatesReported;
    bool m_remoteCandidatesReceived;
    // Close, Abort or the destructor has stopped the agent, or will.
    bool m_agentStopArranged;
    std::map<int, ConnectedComponent> m_components;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
