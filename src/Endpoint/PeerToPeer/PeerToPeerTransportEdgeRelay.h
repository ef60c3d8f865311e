#pragma once
#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/IOService.h"
#include "Net/WebSocket/IAsyncWebSocketConnector.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Text/StringTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class ManagedMessageChannel;
}
} // namespace IO
namespace Utility {
class HierarchicalMutex;
}
namespace Endpoint {
namespace PeerToPeer {

class IPeerToPeerTransportHandler;

// The transport "Relay": both peers open a WebSocket to the edge service's relay
// endpoint with the same relay id, and the service joins the two. The initiator
// draws the relay id (12 bytes from the cryptographic generator, 16 Base64
// characters) at Start; the responder takes it from the initiator's information and
// cannot connect before. Once the WebSocket is open each side sends one binary
// message of the byte 0xA5 and reads one message of at most one byte; the path is
// connected when both halves have completed.
//
// Reports, each after the mutex is released: CandidateGatheringComplete (posted once
// per Start), TransportConnected (handshake done), TransportFailed (connect or
// handshake failed, or the peer's relay id is not 16 characters of standard Base64:
// the id goes into a request header line, so anything else is refused before a
// connect is made). Never TransportModified nor HaveTransportInfo. One connect per
// Start; a new attempt is a new transport. Destroying the transport aborts its
// WebSocket.
class PeerToPeerTransportEdgeRelay : public IPeerToPeerTransport,
                                     public boost::enable_shared_from_this<PeerToPeerTransportEdgeRelay>
{
public:
    // With a connector of its own (Net::AsyncWebSocketConnector).
    static boost::shared_ptr<PeerToPeerTransportEdgeRelay> Create(IO::io_service& service, PeerToPeerSessionRole role,
                                                                  const Net::WebSocketUri& relayUri, bool discoverProxy,
                                                                  const Utility::Utf8String& endpointId);
    // With the given connector (tests).
    static boost::shared_ptr<PeerToPeerTransportEdgeRelay> Create(IO::io_service& service, PeerToPeerSessionRole role,
                                                                  const Net::WebSocketUri& relayUri, bool discoverProxy,
                                                                  const Utility::Utf8String& endpointId,
                                                                  const Net::IAsyncWebSocketConnectorPtr& connector);
    ~PeerToPeerTransportEdgeRelay() override;

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() override;
    Utility::Utf8String GetDisplayName() const override;

    // The open relay WebSocket (empty before it opens and after a failed handshake).
    IO::Channels::IMessageChannelPtr GetMessageChannel();

    // The relay key of the request: upper-case hex SHA-1 of relay id + ":" + endpoint id.
    static std::string MakeRelayKey(const std::string& relayId, const std::string& endpointId);
    // Whether text can be a relay id: exactly 16 characters of standard Base64.
    static bool IsValidRelayId(const std::string& text);

private:
    PeerToPeerTransportEdgeRelay(IO::io_service& service, PeerToPeerSessionRole role, const Net::WebSocketUri& relayUri,
                                 bool discoverProxy, const Utility::Utf8String& endpointId,
                                 const Net::IAsyncWebSocketConnectorPtr& connector);

    Utility::Utf8String GetNameImpl() const override;
    void StartImpl(const boost::shared_ptr<IPeerToPeerTransportHandler>& handler) override;
    PeerToPeerTerminationReason HandleTransportInfoImpl(Utility::ConstBufferDescriptor info) override;
    Utility::SimpleBuffer GetTransportInfoImpl() override;
    bool IsConnectedImpl(int component) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor) override;

    // Under the mutex.
    void Connect();
    void OnConnected(const boost::system::error_code& error, const Net::WebSocketResponseHeaderLines& lines,
                     const IO::Channels::IMessageChannelPtr& channel);
    void OnHandshake(const boost::system::error_code& error, bool readHalf);
    // Posts TransportFailed to the handler, if it still exists.
    void PostFailure();

    const boost::shared_ptr<Utility::HierarchicalMutex> m_mutex;
    IO::io_service& m_service;
    const PeerToPeerSessionRole m_role;
    const Net::WebSocketUri m_relayUri;
    const bool m_discoverProxy;
    const Utility::Utf8String m_endpointId;
    const Net::IAsyncWebSocketConnectorPtr m_connector;
    const std::string m_logPrefix;
    boost::weak_ptr<IPeerToPeerTransportHandler> m_handler;
    bool m_started;
    Utility::Utf8String m_relayId;
    // The peer's relay id was refused; reported as a failure once started.
    bool m_refused;
    IO::Channels::IMessageChannelPtr m_channel;
    boost::shared_ptr<IO::Channels::ManagedMessageChannel> m_managedChannel;
    bool m_readDone;
    bool m_writeDone;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
