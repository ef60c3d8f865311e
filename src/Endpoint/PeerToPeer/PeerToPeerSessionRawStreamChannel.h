#pragma once
#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportFactory.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionBase.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/PeerToPeer/StreamChannelFromTransportGetter.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"
#include "Net/Ice/TurnServerInformation.h"
#include "Net/Stun/StunAddress.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Utility {
class ISerializable;
}
namespace Endpoint {
namespace PeerToPeer {

class PeerToPeerTransportHandlerQueued;

// The session that yields one reliable byte stream to the peer: one content
// "SoleContent" of format "RawChannel" over one multiple-connection transport ("MCC")
// that runs ICE and the edge relay side by side.
//
// The connect handler runs at most once, never under the session's mutex: with the
// stream (a PeerToPeerSoleStreamChannel, whose close or abort ends the session) when
// a transport connects; with ETIMEDOUT (system category) when nothing connected
// within the time-out, after which the session terminates with ConnectivityError;
// or with the termination reason (category "peer_to_peer_termination_reason") when
// the session ends before connecting, CanceledByPeer for a peer that ended it without
// a reason. A session released before it terminated terminates with Aborted.
//
// The session ends its transport when it terminates: closed for Success, aborted
// otherwise. One exception: the peer's terminate with Success once the stream is
// handed out leaves the transport open for the stream's owner (see OnTerminated),
// and the owner's close or abort of the stream then closes or aborts it.
//
// Configuration, read at creation: "...PeerToPeerSessionRawStreamChannel.IceDisabled"
// and "...RelayDisabled" (default false) leave out the transport; a value other than
// 0, 1, false or true throws ConfigurationErrorsException. "...StunServer" (read by
// each ICE agent as it gathers) names the STUN server.
class PeerToPeerSessionRawStreamChannel : public PeerToPeerSessionBase, public IPeerToPeerTransportHandler
{
public:
    typedef boost::function<void(const boost::system::error_code&, const IO::Channels::IStreamChannelPtr&)>
        ConnectHandler;
    typedef std::vector<IPeerToPeerTransportFactoryPtr> TransportFactories;
    typedef Chrono::steady_clock::duration duration;

    static const char* const IceDisabledKey;
    static const char* const RelayDisabledKey;
    // The host name or address of the STUN server that the ICE agents ask for their
    // server-reflexive candidates, on port 3478; none when empty (the default).
    static const char* const StunServerKey;
    // The time-out the creators pass.
    static duration DefaultConnectTimeout();

    // The inner transports from the settings: ICE (connection 0) and the edge relay
    // at relayUri (connection 1).
    static boost::shared_ptr<PeerToPeerSessionRawStreamChannel> CreateInitiator(
        IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
        const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
        const Utility::ISerializable& content, const Net::WebSocketUri& relayUri, bool discoverProxy,
        const Utility::Utf8String& endpointId, const duration& connectTimeout, const ConnectHandler& handler);
    static boost::shared_ptr<PeerToPeerSessionRawStreamChannel> CreateResponder(
        IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
        const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
        const Utility::ISerializable& content, const Net::WebSocketUri& relayUri, bool discoverProxy,
        const Utility::Utf8String& endpointId, const duration& connectTimeout, const ConnectHandler& handler);
    // With the given inner transport factories, in connection order (tests).
    static boost::shared_ptr<PeerToPeerSessionRawStreamChannel> CreateInitiator(
        IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
        const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
        const Utility::ISerializable& content, const TransportFactories& factories, const duration& connectTimeout,
        const ConnectHandler& handler);
    static boost::shared_ptr<PeerToPeerSessionRawStreamChannel> CreateResponder(
        IO::io_service& service, const PeerToPeerSessionId& id, const EndpointAddress& peer,
        const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
        const Utility::ISerializable& content, const TransportFactories& factories, const duration& connectTimeout,
        const ConnectHandler& handler);

    typedef boost::function<void(const Net::Ice::TurnServerInformationList&)> IceServersCallback;

    // The ICE transport's factory: agents of mode 3 (UDP and TCP, TCP preferred) that
    // ask GetIceServers for their STUN server.
    static IPeerToPeerTransportFactoryPtr CreateIceTransportFactory();
    // Calls back at once with the STUN server of the StunServerKey setting, or with
    // no server when that is empty.
    static void GetIceServers(const IceServersCallback& callback);
    // The MTU of the first network interface that lists the address among its own
    // of the same family, scope ids aside (the agent's candidates carry none); 0 when
    // none does or the interfaces cannot be listed. The reliable stream over an ICE
    // UDP path starts its segment-size discovery there.
    static std::uint64_t GetInterfaceMtu(const Net::Stun::StunAddress& address);
    // Turns a connected transport (the relay, ICE, or the multiple-connection
    // transport) into its byte stream; empty for one that has none.
    static IO::Channels::IStreamChannelPtr GetStreamChannel(const IPeerToPeerTransportPtr& transport);
    // The connected paths of a transport for logs: "Relay", "UDP" or "TCP" for ICE,
    // or for the multiple-connection transport its inner transports' joined by
    // " with fail over to ".
    static std::string DescribeTransport(const IPeerToPeerTransportPtr& transport);

    // Terminates with Aborted unless the session has terminated.
    ~PeerToPeerSessionRawStreamChannel() override;

private:
    PeerToPeerSessionRawStreamChannel(IO::io_service& service, const PeerToPeerSessionId& id,
                                      PeerToPeerSessionRole role, const EndpointAddress& peer,
                                      const IQueuedEndpointMessageSenderPtr& sender,
                                      const Utility::Utf8String& application, const Utility::ISerializable& content,
                                      const duration& connectTimeout, const ConnectHandler& handler);
    static boost::shared_ptr<PeerToPeerSessionRawStreamChannel> Create(
        IO::io_service& service, const PeerToPeerSessionId& id, PeerToPeerSessionRole role, const EndpointAddress& peer,
        const IQueuedEndpointMessageSenderPtr& sender, const Utility::Utf8String& application,
        const Utility::ISerializable& content, const TransportFactories& factories, const duration& connectTimeout,
        const ConnectHandler& handler);
    static TransportFactories MakeFactories(const Net::WebSocketUri& relayUri, bool discoverProxy,
                                            const Utility::Utf8String& endpointId);

    // The hooks, under the mutex.
    IPeerToPeerTransportPtr GetContentTransport(int content) override;
    void StartTransports() override;
    PeerToPeerTerminationReason ProcessContent(const PeerToPeerContentRecordRange& contents) override;
    PeerToPeerTerminationReason ProcessTransportInfo(const Utility::Utf8String& contentName,
                                                     Utility::ConstBufferDescriptor info) override;
    void OnTerminated(PeerToPeerTerminationReason reason) override;
    void OnStateChanged() override;
    // Also ends a transport left open for the stream's owner.
    void DoTerminate(PeerToPeerTerminationReason reason) override;

    // The transport's reports, through the transport handler queue.
    void CandidateGatheringCompleteImpl(const IPeerToPeerTransportPtr& transport) override;
    void TransportConnectedImpl(const IPeerToPeerTransportPtr& transport) override;
    void TransportModifiedImpl(const IPeerToPeerTransportPtr& transport) override;
    void TransportFailedImpl(const IPeerToPeerTransportPtr& transport) override;
    void HaveTransportInfoImpl(const IPeerToPeerTransportPtr& transport, Utility::ConstBufferDescriptor info) override;

    // Under the mutex.
    void MaybeSend();
    // Reports the failure to the creator once, posted, and ends the transport.
    void ReportFailureLocked(const boost::system::error_code& error);
    void OnTimeout(const boost::system::error_code& error);

    const IO::IManagedTimerPtr m_timer;
    ConnectHandler m_connectHandler;
    const std::string m_logPrefix;
    boost::shared_ptr<PeerToPeerTransportHandlerQueued> m_transportHandler;
    IPeerToPeerTransportPtr m_transport;
    bool m_peerContentAccepted;
    bool m_sendPending;
    bool m_connectReported;
    // The stream went to the creator's handler.
    bool m_streamHandedOut;
    // The peer ended the session with Success while the stream was out: the
    // transport stays open until the stream's owner ends the session.
    bool m_transportLeftToStream;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
