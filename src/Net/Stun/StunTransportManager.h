#pragma once

#include "IO/IOService.h"
#include "Net/Stun/IStunTcpTransportProtocolRouter.h"
#include "Net/Stun/IStunTransportManager.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/IStunUdpTransportProtocolRouter.h"
#include "Net/Stun/StunRouteKey.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// The transports of one agent and the routes that tie them to the STUN protocol layers
// of its stacks. Each UDP transport sits in a UDP router kept per local endpoint, each
// TCP transport in a TCP router kept per connection id; routes may come before their
// transport and are applied when it arrives (from outside, or made on demand when a
// STUN message must go out on a route that asks for it).
//
// A key (the any-remote or one remote of a local endpoint, or a TCP id) holds one use
// per protocol layer, counted; the router of the key is handed one dispatcher that
// gives every STUN packet of the key to each live layer of it. A use's first
// registration decides its options; the key's FINGERPRINT requirement is its first
// use's. Application data of a key is counted too: each add is one use, and the
// router keeps the key's application data until the last use is removed. A use that
// goes while others stay ends the read parked on the key with operation-aborted, for
// it may be the leaving user's; a reader that stays reads again. A TCP record makes
// at most one connection at a time: sends that come while it is under way wait, and
// go out on it in call order.
//
// Every operation runs under one mutex (level 40,001,500), routers and factories
// called under it; completions that the manager makes itself are posted. Registration
// events are logged at Debug: the router's description and "Added", "Removed",
// "Reclaimed" or "Stopped". Made through Create.
class StunTransportManager : public IStunTransportManager,
                             public boost::enable_shared_from_this<StunTransportManager>
{
public:
    static boost::shared_ptr<StunTransportManager> Create(IO::io_service& ioService);
    ~StunTransportManager() override;

    bool HasHalfRoute(const StunEndPoint& local) override;
    bool HasFullRoute(const StunTransportId& transportId) override;
    bool HasUdpRoute(const StunEndPoint& local) override;
    bool HasTcpRoute(const StunTransportId& transportId) override;
    bool HasUdpTransport(const StunEndPoint& local) override;
    bool HasTcpTransport(const StunTransportId& transportId) override;
    bool HasHalfRouteApplicationData(const StunEndPoint& local) override;
    bool HasApplicationDataRoute(const StunTransportId& transportId) override;

    void AddHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination,
                      StunRouteOptions options) override;
    void AddFullRoute(const StunTransportId& transportId, const StunPacketRouterDestinationPtr& destination,
                      StunRouteOptions options) override;
    void RemoveHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination) override;
    void RemoveFullRoute(const StunTransportId& transportId, const StunPacketRouterDestinationPtr& destination) override;
    void ReclaimHalfRoute(const StunEndPoint& local, const StunReclaimCompletion& completion) override;
    void ReclaimFullRoute(const StunTransportId& transportId, const StunReclaimCompletion& completion) override;

    void AddUdpTransport(const IStunTransportProtocolPtr& transport) override;
    void AddTcpTransport(const IStunTransportProtocolPtr& transport) override;
    void StopDestination(const IStunProtocolPtr& protocol) override;

    void AddHalfRouteApplicationData(const StunEndPoint& local) override;
    void RemoveHalfRouteApplicationData(const StunEndPoint& local) override;
    void AsyncReceiveFromHalfRoute(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer,
                                   const StunReceiveFromCompletion& completion) override;
    void AsyncSendToHalfRoute(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer,
                              const StunEndPoint& remote, const StunIoCompletion& completion) override;
    void CloseHalfRoute(const StunEndPoint& local) override;
    void AbortHalfRoute(const StunEndPoint& local) override;

    void AddApplicationDataRoute(const StunTransportId& transportId) override;
    void RemoveApplicationDataRoute(const StunTransportId& transportId) override;
    std::size_t GetMaxMessageSize(const StunTransportId& transportId) override;
    void AsyncReceiveDatagram(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer,
                              const StunIoCompletion& completion) override;
    void AsyncSendDatagram(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                           const StunIoCompletion& completion) override;
    void AsyncReadSome(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer,
                       const StunIoCompletion& completion) override;
    void AsyncWriteSome(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                        const StunIoCompletion& completion) override;
    void AsyncShutdownWrite(const StunTransportId& transportId, const StunShutdownCompletion& completion) override;
    void Close(const StunTransportId& transportId) override;
    void Abort(const StunTransportId& transportId) override;

protected:
    void AsyncSendStunMessageImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& bytes,
                                  const StunTransportSendCompletion& completion) override;

private:
    // The protocol layer a router of a key is given: hands each packet and failure to
    // every live layer of the key.
    class RouteDispatcher;
    typedef boost::shared_ptr<RouteDispatcher> RouteDispatcherPtr;

    // One protocol layer's use of a key.
    struct RouteUse
    {
        boost::weak_ptr<IStunProtocol> protocol;
        IStunTransportProtocolFactoryPtr factory;
        StunRouteOptions options;
        unsigned count;
    };

    // The layers of one key, in the order they came.
    struct RouteRecord
    {
        RouteRecord();

        std::vector<RouteUse> uses;
        RouteDispatcherPtr dispatcher;
    };

    struct UdpTransportRecord
    {
        IStunUdpTransportProtocolRouterPtr router;
        std::map<StunRouteKey, RouteRecord> routes;
        // The uses of each application-data key.
        std::map<StunRouteKey, unsigned> applicationDataKeys;
    };

    struct WaitingSend
    {
        Utility::ConstBufferDescriptor bytes;
        StunTransportSendCompletion completion;
    };

    struct TcpTransportRecord
    {
        IStunTcpTransportProtocolRouterPtr router;
        RouteRecord route;
        // The uses of the connection's application data.
        unsigned applicationDataUses = 0;
        bool connecting = false;
        // Sends made while the connection is under way, in call order.
        std::vector<WaitingSend> waiting;
    };

    typedef std::map<StunEndPoint, UdpTransportRecord> UdpRecords;
    typedef std::map<StunTransportId, TcpTransportRecord> TcpRecords;

    explicit StunTransportManager(IO::io_service& ioService);

    // True when the key had no use before.
    static bool AddUse(RouteRecord& route, const StunPacketRouterDestinationPtr& destination, StunRouteOptions options);
    // True when the key has no use left.
    static bool DropUse(RouteRecord& route, const StunPacketRouterDestinationPtr& destination);
    static bool HasUseOf(const RouteRecord& route, const IStunProtocolPtr& protocol);
    // The first use that asks for a transport to be made, or null.
    static const RouteUse* FindCreatingUse(const RouteRecord& route);

    void AddUdpRoute(const StunEndPoint& local, const StunRouteKey& key,
                     const StunPacketRouterDestinationPtr& destination, StunRouteOptions options);
    void RemoveUdpRoute(const StunEndPoint& local, const StunRouteKey& key,
                        const StunPacketRouterDestinationPtr& destination);
    static void AddApplicationDataUse(UdpTransportRecord& record, const StunRouteKey& key);
    static void DropApplicationDataUse(UdpTransportRecord& record, const StunRouteKey& key);
    // Takes the mutex itself.
    void EndTransport(const StunTransportId& transportId, void (IStunTcpTransportProtocolRouter::*tcp)(),
                      void (IStunUdpTransportProtocolRouter::*udp)());
    template <class RouterPtr>
    void Reclaim(const RouterPtr& router, const StunReclaimCompletion& completion);
    UdpTransportRecord* FindUdp(const StunEndPoint& local);
    TcpTransportRecord* FindTcp(const StunTransportId& transportId);
    void InstallUdpRouter(UdpTransportRecord& record, const IStunTransportProtocolPtr& transport);
    void InstallTcpRouter(TcpTransportRecord& record, const IStunTransportProtocolPtr& transport);
    // Completes the record's waiting sends with NoTransport, posted.
    void FailWaiting(TcpTransportRecord& record);
    void OnTcpTransportCreated(const StunTransportId& transportId, const boost::system::error_code& error,
                               const IStunTransportProtocolPtr& transport);

    void PostSendFailure(const StunTransportSendCompletion& completion, StunTransportErrorScope scope);
    void PostNoTransport(const StunIoCompletion& completion);
    static void LogEvent(const std::string& description, const char* event);

    IO::io_service& m_ioService;
    Utility::HierarchicalMutex m_mutex;
    UdpRecords m_udp;
    TcpRecords m_tcp;
};

typedef boost::shared_ptr<StunTransportManager> StunTransportManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
