/*
 * Forwards application-data calls to whatever routers a test has put into the public tcp and udp
 * maps. The lookup happens anew on each call, so a router added or removed between two operations
 * counts from the next one on. StunRouterOwnerFake contains the manager and hands it out through
 * GetRouteOwner, so code written against an owner ends up at those routers. The maps have no lock,
 * so a test must not change them while another thread may be inside one of these calls.
 */
#pragma once

// A STUN client or server stand-in whose application-data operations reach real
// routers, as the transport manager's do: TCP routers by transport id, UDP routers
// by local endpoint (reads and writes of the id's remote). An id without a router
// completes with NoTransport, posted. Everything else is the recording fake's.

#include "FakeStunTransportManager.h"
#include "Net/Stun/IStunTcpTransportProtocolRouter.h"
#include "Net/Stun/IStunUdpTransportProtocolRouter.h"
#include "Net/Stun/StunClientServerBaseForwarder.h"
#include "Net/Stun/StunFailureCode.h"

#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <map>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

class RoutingTransportManager : public FakeStunTransportManager
{
public:
    explicit RoutingTransportManager(IO::io_service& service) : m_service(service) {}

    // The key is the whole id, so two connections from one local endpoint to different remotes
    // need two entries.
    std::map<StunTransportId, IStunTcpTransportProtocolRouterPtr> tcp;
    std::map<StunEndPoint, IStunUdpTransportProtocolRouterPtr> udp;

    // Looks at UDP routers only, so an id that has just a TCP router gets 1, as does an unknown
    // id. An entry in udp must not be null, because it is used here without a check.
    std::size_t GetMaxMessageSize(const StunTransportId& id) override
    {
        const auto found = udp.find(id.local);
        return found == udp.end() ? 1 : found->second->GetMaxMessageSize();
    }
    void AsyncReceiveDatagram(const StunTransportId& id, const Utility::MutableBufferDescriptor& buffer,
                              const StunIoCompletion& completion) override
    {
        if (const auto router = Udp(id))
            return router->AsyncReceive(id.remote, buffer, completion);
        NoTransport(completion);
    }
    void AsyncSendDatagram(const StunTransportId& id, const Utility::ConstBufferDescriptor& buffer,
                           const StunIoCompletion& completion) override
    {
        if (const auto router = Udp(id))
            return router->AsyncSend(id.remote, buffer, completion);
        NoTransport(completion);
    }
    void AsyncReadSome(const StunTransportId& id, const Utility::MutableBufferDescriptor& buffer,
                       const StunIoCompletion& completion) override
    {
        if (const auto router = Tcp(id))
            return router->AsyncReadSome(buffer, completion);
        NoTransport(completion);
    }
    void AsyncWriteSome(const StunTransportId& id, const Utility::ConstBufferDescriptor& buffer,
                        const StunIoCompletion& completion) override
    {
        if (const auto router = Tcp(id))
            return router->AsyncWriteSome(buffer, completion);
        NoTransport(completion);
    }
    void AsyncShutdownWrite(const StunTransportId& id, const StunShutdownCompletion& completion) override
    {
        if (const auto router = Tcp(id))
            return router->AsyncShutdownWrite(completion);
        // Separate from NoTransport() because a shutdown completion takes the error alone, without
        // a byte count.
        boost::asio::post(m_service, boost::bind(completion, make_error_code(StunFailureCode::NoTransport)));
    }
    void Close(const StunTransportId& id) override
    {
        // A TCP router under the full id wins over a UDP router under its local endpoint. The UDP
        // call carries no remote, so it closes the router that the other remotes of that endpoint
        // use too. Without a router nothing happens, and no error is reported.
        if (const auto router = Tcp(id))
            router->Close();
        else if (const auto datagrams = Udp(id))
            datagrams->Close();
    }
    void Abort(const StunTransportId& id) override
    {
        if (const auto router = Tcp(id))
            router->Abort();
        else if (const auto datagrams = Udp(id))
            datagrams->Abort();
    }

private:
    IStunTcpTransportProtocolRouterPtr Tcp(const StunTransportId& id)
    {
        const auto found = tcp.find(id);
        return found == tcp.end() ? IStunTcpTransportProtocolRouterPtr() : found->second;
    }
    IStunUdpTransportProtocolRouterPtr Udp(const StunTransportId& id)
    {
        const auto found = udp.find(id.local);
        return found == udp.end() ? IStunUdpTransportProtocolRouterPtr() : found->second;
    }
    // Posts instead of calling directly, so the completion never runs inside the call that started
    // the operation. Both arguments are bound here, which leaves a handler without parameters for
    // post.
    void NoTransport(const StunIoCompletion& completion)
    {
        boost::asio::post(m_service,
                          boost::bind(completion, make_error_code(StunFailureCode::NoTransport), std::size_t(0)));
    }

    IO::io_service& m_service;
};

// The owner that a STUN stream or message channel holds: its I/O service, the
// engines' lock level and the routing manager above.
class StunRouterOwnerFake : public StunClientServerBaseForwarder<IStunTransportManager>
{
public:
    // The manager is declared before m_service and so is built first; it takes the parameter,
    // since the member is not set yet at that point.
    explicit StunRouterOwnerFake(IO::io_service& service) : manager(service), m_service(service) {}

    RoutingTransportManager manager;

protected:
    IO::io_service& GetIoServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return 40002000; }
    // Returns a null factory, so code under test cannot create transports through this owner.
    IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override
    {
        return IStunTransportProtocolFactoryPtr();
    }
    // The four route calls do nothing; a test decides what is reachable by filling the manager's
    // maps.
    void AddHalfRouteImpl(const StunEndPoint&, StunRouteOptions) override {}
    void AddFullRouteImpl(const StunTransportId&, StunRouteOptions) override {}
    void RemoveHalfRouteImpl(const StunEndPoint&) override {}
    void RemoveFullRouteImpl(const StunTransportId&) override {}
    IStunTransportManager& GetRouteOwner() override { return manager; }

private:
    IO::io_service& m_service;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
