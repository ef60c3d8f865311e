#pragma once
#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportFactory.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "Endpoint/PeerToPeer/StreamChannelFromTransportGetter.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/Chrono.h"
#include "IO/IManagedTimer.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
class MultipleConnectionChannel;
}
namespace Utility {
class HierarchicalMutex;
}
namespace Endpoint {
namespace PeerToPeer {

class PeerToPeerTransportHandlerQueued;

// The transport "MCC": runs one inner transport per factory at once and binds each
// one that connects into one multiple-connection channel, one connection number per
// inner transport (the initiator numbers them in factory order; the responder takes
// the initiator's numbers, keeping the first it is given for each). The channel is
// the session's stream; it lives on as long as one connection does.
//
// A connection gets 60 s to connect. A connection that fails before it ever
// connected is given up; the transport fails when none is left and no channel
// exists. A connection that had connected is restarted by the initiator after
// (r + 0.5) x 5 s x 2^failures, r from the jitter source in [0, 1), the doubling
// stopping at 2^6 (320 s); the responder restarts it when the initiator's new
// information arrives. Every inner transport that the transport lets go (failed,
// timed out, lost, replaced) is aborted. Close closes the channel and the inner
// transports whose streams are not in it: the channel ends its connections itself
// (at a clean end only once they have been shut down both ways), and each of its
// connections keeps its inner transport alive until then.
//
// Reports to the handler, each after the mutex is released: CandidateGatheringComplete
// once, at the first inner transport's; HaveTransportInfo with one connection's
// information; TransportConnected when the channel is created; TransportModified
// when connections join, fail or are lost afterwards; TransportFailed only while no
// channel exists. Made with boost::make_shared.
class PeerToPeerTransportMultipleConnection : public IPeerToPeerTransport,
                                              public IPeerToPeerTransportHandler,
                                              public boost::enable_shared_from_this<PeerToPeerTransportMultipleConnection>
{
public:
    typedef Chrono::steady_clock::duration duration;
    // Uniform reals in [0, 1) for the reconnect delay.
    typedef boost::function<double()> JitterSource;

    // The largest segment payload: a 32 KiB segment less its 30-byte header.
    static const std::size_t SegmentSize = 32768 - 30;
    // How long one connection attempt may take.
    static duration ConnectTimeout();
    // The initiator's wait before restarting a connection that failed failureCount
    // times since it last connected, for a jitter r in [0, 1).
    static duration ReconnectDelay(int failureCount, double r);

    PeerToPeerTransportMultipleConnection(IO::io_service& service, PeerToPeerSessionRole role,
                                          const EndpointAddress& peer, const StreamChannelFromTransportGetter& getter,
                                          const std::vector<IPeerToPeerTransportFactoryPtr>& factories);
    // With the given jitter source (tests).
    PeerToPeerTransportMultipleConnection(IO::io_service& service, PeerToPeerSessionRole role,
                                          const EndpointAddress& peer, const StreamChannelFromTransportGetter& getter,
                                          const std::vector<IPeerToPeerTransportFactoryPtr>& factories,
                                          const JitterSource& jitter);
    ~PeerToPeerTransportMultipleConnection() override;

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() override { return m_lockLevel; }
    Utility::Utf8String GetDisplayName() const override;

    // The channel (empty before it exists).
    IO::Channels::IStreamChannelPtr GetChannel();
    // The inner transports of the numbered connections, in number order.
    std::vector<IPeerToPeerTransportPtr> GetTransports();

private:
    struct ConnectionInfo;
    typedef boost::shared_ptr<ConnectionInfo> ConnectionInfoPtr;

    // With the inner transports the factories made.
    PeerToPeerTransportMultipleConnection(IO::io_service& service, PeerToPeerSessionRole role,
                                          const EndpointAddress& peer, const StreamChannelFromTransportGetter& getter,
                                          const std::vector<IPeerToPeerTransportFactoryPtr>& factories,
                                          const JitterSource& jitter, const std::vector<IPeerToPeerTransportPtr>& inner);
    // What a step decided to report once the mutex is released.
    struct Reports;

    Utility::Utf8String GetNameImpl() const override;
    void StartImpl(const IPeerToPeerTransportHandlerPtr& handler) override;
    PeerToPeerTerminationReason HandleTransportInfoImpl(Utility::ConstBufferDescriptor info) override;
    Utility::SimpleBuffer GetTransportInfoImpl() override;
    bool IsConnectedImpl(int component) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor) override;

    void CandidateGatheringCompleteImpl(const IPeerToPeerTransportPtr& transport) override;
    void TransportConnectedImpl(const IPeerToPeerTransportPtr& transport) override;
    void TransportModifiedImpl(const IPeerToPeerTransportPtr& transport) override;
    void TransportFailedImpl(const IPeerToPeerTransportPtr& transport) override;
    void HaveTransportInfoImpl(const IPeerToPeerTransportPtr& transport, Utility::ConstBufferDescriptor info) override;

    // All under the mutex.
    ConnectionInfoPtr FindByTransport(const IPeerToPeerTransportPtr& transport) const;
    // The connection of an inner transport's report; none when the report is dropped
    // (before Start, or from a transport already let go).
    ConnectionInfoPtr ReportingConnection(const IPeerToPeerTransportPtr& transport) const;
    ConnectionInfoPtr FindByName(const std::string& name) const;
    void StartConnection(const ConnectionInfoPtr& connection);
    // Aborts and forgets the connection's inner transport and stream.
    void DropInner(const ConnectionInfoPtr& connection);
    // Whether the transport goes on.
    bool FailConnection(const ConnectionInfoPtr& connection);
    void ScheduleReconnect(const ConnectionInfoPtr& connection);
    void CreateChannel();
    Utility::SimpleBuffer OneConnectionInfo(const ConnectionInfoPtr& connection, Utility::ConstBufferDescriptor bytes);

    void OnConnectTimeout(const std::string& name, const boost::system::error_code& error);
    void OnReconnectTimer(const std::string& name, const boost::system::error_code& error);
    void OnChannelLoss(int number);
    // Outside the mutex.
    void Report(const Reports& reports);

    const int m_lockLevel;
    const boost::shared_ptr<Utility::HierarchicalMutex> m_mutex;
    IO::io_service& m_service;
    const PeerToPeerSessionRole m_role;
    const EndpointAddress m_peer;
    IPeerToPeerTransportHandlerPtr m_handler;
    const std::string m_logPrefix;
    boost::shared_ptr<Net::MultipleConnectionChannel> m_channel;
    std::vector<ConnectionInfoPtr> m_connections;
    std::vector<ConnectionInfoPtr> m_numbered;
    const JitterSource m_jitter;
    boost::shared_ptr<PeerToPeerTransportHandlerQueued> m_queuedHandler;
    const std::uint32_t m_ownInitialSequence;
    std::uint32_t m_peerInitialSequence;
    std::uint64_t m_peerSegmentSize;
    bool m_gatheringReported;
    bool m_informationHandedOut;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
