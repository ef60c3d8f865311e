#pragma once

#include "Net/Stun/IStunTransportManager.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunPacketRouterDestination.h"

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// Records every call as a line of text; destinations are kept to check which protocol
// a route leads to.
class FakeStunTransportManager : public IStunTransportManager
{
public:
    // In the order of the calls. A line starts with the method's name; some go on with an id, an
    // end point, options or a size, so an expected line must match that method's exact format.
    std::vector<std::string> calls;
    // Half and full routes share this list in the order they were added. Removing a route takes
    // nothing out, so indexes stay valid through a test.
    std::vector<StunPacketRouterDestinationPtr> destinations;
    // The pointers as passed to the removals, to compare with those added. A removal is not
    // checked against earlier adds: one for a route never added is recorded all the same.
    std::vector<StunPacketRouterDestinationPtr> removedDestinations;
    // Holds protocols, unlike the two lists above: one entry for each "StopDestination" line, in
    // the same order.
    std::vector<IStunProtocolPtr> stoppedDestinations;

    void AddHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination,
                      StunRouteOptions options) override
    {
        destinations.push_back(destination);
        calls.push_back("AddHalfRoute " + local.ToString() + " " + options.ToString());
    }
    void AddFullRoute(const StunTransportId& id, const StunPacketRouterDestinationPtr& destination,
                      StunRouteOptions options) override
    {
        destinations.push_back(destination);
        calls.push_back("AddFullRoute " + id.text + " " + options.ToString());
    }
    void RemoveHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination) override
    {
        removedDestinations.push_back(destination);
        calls.push_back("RemoveHalfRoute " + local.ToString());
    }
    void RemoveFullRoute(const StunTransportId& id, const StunPacketRouterDestinationPtr& destination) override
    {
        removedDestinations.push_back(destination);
        calls.push_back("RemoveFullRoute " + id.text);
    }
    // These answers do not follow the adds: after AddHalfRoute, HasHalfRoute still returns false.
    // Code that asks before it adds therefore takes the path for a missing route each time.
    bool HasHalfRoute(const StunEndPoint&) override { return false; }
    bool HasFullRoute(const StunTransportId&) override { return false; }
    bool HasUdpRoute(const StunEndPoint&) override { return false; }
    bool HasTcpRoute(const StunTransportId&) override { return false; }
    bool HasUdpTransport(const StunEndPoint&) override { return false; }
    bool HasTcpTransport(const StunTransportId&) override { return false; }
    bool HasHalfRouteApplicationData(const StunEndPoint&) override { return false; }
    bool HasApplicationDataRoute(const StunTransportId&) override { return false; }
    // The completion is neither kept nor run, so a step that waits for the reclaim does not happen
    // with this fake.
    void ReclaimHalfRoute(const StunEndPoint&, const StunReclaimCompletion&) override { calls.push_back("ReclaimHalfRoute"); }
    void ReclaimFullRoute(const StunTransportId&, const StunReclaimCompletion&) override { calls.push_back("ReclaimFullRoute"); }
    void AddUdpTransport(const IStunTransportProtocolPtr&) override { calls.push_back("AddUdpTransport"); }
    void AddTcpTransport(const IStunTransportProtocolPtr&) override { calls.push_back("AddTcpTransport"); }
    void StopDestination(const IStunProtocolPtr& protocol) override
    {
        stoppedDestinations.push_back(protocol);
        calls.push_back("StopDestination");
    }
    void AddHalfRouteApplicationData(const StunEndPoint&) override { calls.push_back("AddHalfRouteApplicationData"); }
    void RemoveHalfRouteApplicationData(const StunEndPoint&) override { calls.push_back("RemoveHalfRouteApplicationData"); }
    // The buffer stays untouched and the completion is dropped: to the caller, the receive stays
    // outstanding for good.
    void AsyncReceiveFromHalfRoute(const StunEndPoint&, const Utility::MutableBufferDescriptor&,
                                   const StunReceiveFromCompletion&) override
    {
        calls.push_back("AsyncReceiveFromHalfRoute");
    }
    void AsyncSendToHalfRoute(const StunEndPoint&, const Utility::ConstBufferDescriptor& buffer, const StunEndPoint& remote,
                              const StunIoCompletion&) override
    {
        // Size and receiver only, not the content or the local end point: 20 bytes give
        // "AsyncSendToHalfRoute 20 " and then the remote end point's text.
        calls.push_back("AsyncSendToHalfRoute " + std::to_string(buffer.size) + " " + remote.ToString());
    }
    void CloseHalfRoute(const StunEndPoint&) override { calls.push_back("CloseHalfRoute"); }
    void AbortHalfRoute(const StunEndPoint&) override { calls.push_back("AbortHalfRoute"); }
    void AddApplicationDataRoute(const StunTransportId& id) override { calls.push_back("AddApplicationDataRoute " + id.text); }
    void RemoveApplicationDataRoute(const StunTransportId& id) override
    {
        calls.push_back("RemoveApplicationDataRoute " + id.text);
    }
    // The same limit for every id, whether or not a route was added for it.
    std::size_t GetMaxMessageSize(const StunTransportId&) override { return 65507; }
    void AsyncReceiveDatagram(const StunTransportId&, const Utility::MutableBufferDescriptor&, const StunIoCompletion&) override
    {
        calls.push_back("AsyncReceiveDatagram");
    }
    void AsyncSendDatagram(const StunTransportId&, const Utility::ConstBufferDescriptor&, const StunIoCompletion&) override
    {
        calls.push_back("AsyncSendDatagram");
    }
    void AsyncReadSome(const StunTransportId&, const Utility::MutableBufferDescriptor&, const StunIoCompletion&) override
    {
        calls.push_back("AsyncReadSome");
    }
    void AsyncWriteSome(const StunTransportId&, const Utility::ConstBufferDescriptor&, const StunIoCompletion&) override
    {
        calls.push_back("AsyncWriteSome");
    }
    void AsyncShutdownWrite(const StunTransportId&, const StunShutdownCompletion&) override { calls.push_back("AsyncShutdownWrite"); }
    void Close(const StunTransportId&) override { calls.push_back("Close"); }
    void Abort(const StunTransportId&) override { calls.push_back("Abort"); }

protected:
    void AsyncSendStunMessageImpl(const StunTransportId& id, const Utility::ConstBufferDescriptor& bytes,
                                  const StunTransportSendCompletion& completion) override
    {
        // Only the size is noted, so a test cannot check the message's content here.
        calls.push_back("AsyncSendStunMessage " + id.text + " " + std::to_string(bytes.size));
        // Pushed together with the line above, so the first "AsyncSendStunMessage" line belongs to
        // sendCompletions[0], the second to sendCompletions[1]. Nothing here runs or erases an
        // entry; a test that runs one twice completes the same send twice.
        sendCompletions.push_back(completion);
    }

public:
    // The completions of AsyncSendStunMessage, for the test to run.
    std::vector<StunTransportSendCompletion> sendCompletions;
};

// Counts its stops.
class FakeStunTransportProtocolFactory : public IStunTransportProtocolFactory
{
public:
    // Keeps a reference only: the service must outlive the factory.
    explicit FakeStunTransportProtocolFactory(IO::io_service& service) : m_service(service) {}

    IO::io_service& GetIoService() override { return m_service; }
    // Changes nothing but the count, so a second stop shows as 2 rather than being swallowed.
    void Stop() override { ++stops; }
    // It makes no transports.
    bool HasUdpFactory() override { return false; }
    bool HasTcpFactory() override { return false; }
    // The error is left as the caller passed it, so the null pointer is the only sign that no
    // transport was made.
    IStunTransportProtocolPtr CreateUdpTransport(const StunAddress&, boost::system::error_code&) override
    {
        return IStunTransportProtocolPtr();
    }
    IStunTransportProtocolPtr CreateUdpTransport(const StunEndPoint&, boost::system::error_code&) override
    {
        return IStunTransportProtocolPtr();
    }
    IStunTransportProtocolPtr CreateUdpTransportToRemote(const StunEndPoint&, boost::system::error_code&) override
    {
        return IStunTransportProtocolPtr();
    }
    IStunTransportProtocolPtr CreateUdpTransport(const boost::shared_ptr<Sockets::UdpSocket>&) override
    {
        return IStunTransportProtocolPtr();
    }
    // The completion is dropped, so a connect neither succeeds nor fails: the caller stays in its
    // connecting state.
    void AsyncCreateTcpTransport(const StunEndPoint&, const StunTransportConnectCompletion&) override {}
    void AsyncCreateTcpTransport(const StunAddress&, const StunEndPoint&, const StunTransportConnectCompletion&) override
    {
    }
    void AsyncCreateTcpTransport(const StunEndPoint&, const StunEndPoint&,
                                 const StunTransportConnectCompletion&) override
    {
    }
    // The socket is not touched; the caller gets null and no error.
    IStunTransportProtocolPtr CreateTcpTransport(const boost::shared_ptr<Sockets::TcpSocket>&) override
    {
        return IStunTransportProtocolPtr();
    }

    int stops = 0;

private:
    IO::io_service& m_service;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
