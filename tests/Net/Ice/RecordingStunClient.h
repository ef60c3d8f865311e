/*
 * Writes route changes, transport hand-overs, requests and indications as text lines to a log, and
 * mirrors the routes and transports in public containers. A test can thus check the sequence of
 * calls through the log and the resulting state through the maps. The log may be the client's own
 * or one shared with other doubles, which gives a single order across them. Completions are
 * dropped throughout, so code that waits for an answer gets none. Application-data calls leave no
 * line at all.
 */
#pragma once

// A STUN client that only records the route and transport calls made on it, each as
// "<operation> <key> [<options>]", and keeps the routes registered at the moment.
// Requests, indications and data go nowhere. RecordingStunAgent is the same in the
// place of a STUN agent, whose server side answers nothing.

#include "Net/Stun/IStunAgent.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/IStunTransportProtocol.h"

#include <boost/asio/io_context.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// The interface is a parameter so that the same bodies serve for a client and for an agent. Both
// instantiations must compile, so a method marked override here has to exist in IStunClient and in
// IStunAgent alike; one that only the agent has belongs in RecordingStunAgent.
template <typename Interface>
class RecordingStunClientOf : public Interface
{
public:
    // In the initialisers the inner log is the parameter, and a null one selects ownLog. Taking
    // the address of ownLog before it is constructed is allowed, since nothing is written until
    // the constructor is done. A log passed in is not owned and must outlive the client.
    explicit RecordingStunClientOf(boost::asio::io_context& service, std::vector<std::string>* log = nullptr)
        : service(service), log(log ? log : &ownLog)
    {
    }

    // The lock covers the append alone. The maps and transport lists are changed by the callers
    // after this returns, outside the lock, and the mutex is not recursive, so do not call this
    // while holding it.
    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log->push_back(line);
    }

    void AddRequestMethod(Stun::StunMessageMethod, std::uint32_t) override {}
    void AddIndicationMethod(Stun::StunMessageMethod, std::uint32_t) override {}
    void AddIndicationHandler(Stun::StunMessageMethod, std::uint32_t, const Stun::StunIndicationHandler&) override {}
    void AddAttribute(const Stun::IStunAttributeSerializerFactoryPtr&) override {}
    void Start() override {}
    void Stop() override {}
    // The log line is all that remains: the message and the completion are dropped, so the request
    // stays unanswered. A retransmission is not even logged.
    void SendRequest(const Stun::StunTransportId& id, const Stun::IStunMessagePtr&,
                     const Stun::StunRequestCompletion&) override
    {
        Record("SendRequest " + id.text);
    }
    void RetransmitRequest(const Stun::IStunMessagePtr&) override {}
    void SendIndication(const Stun::StunTransportId& id, const Stun::IStunMessagePtr&) override
    {
        Record("SendIndication " + id.text);
    }

    boost::asio::io_context& service;
    std::vector<std::string>* log;
    std::vector<std::string> ownLog;
    std::mutex mutex;
    // The state left by the additions and removals so far, one entry per key, whereas the log
    // keeps each call.
    std::map<Stun::StunEndPoint, Stun::StunRouteOptions> halfRoutes;
    std::map<Stun::StunTransportId, Stun::StunRouteOptions> fullRoutes;
    std::vector<Stun::IStunTransportProtocolPtr> tcpTransports;
    std::vector<Stun::IStunTransportProtocolPtr> udpTransports;

protected:
    IO::io_service& GetIoServiceImpl() override { return service; }
    int GetLockLevelImpl() override { return 0; }
    Stun::IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override
    {
        return Stun::IStunTransportProtocolFactoryPtr();
    }
    // Adding a route again replaces its options. Two additions and one removal of the same
    // endpoint leave three log lines and no entry in halfRoutes.
    void AddHalfRouteImpl(const Stun::StunEndPoint& local, Stun::StunRouteOptions options) override
    {
        Record("AddHalfRoute " + local.ToString() + " " + options.ToString());
        halfRoutes[local] = options;
    }
    void AddFullRouteImpl(const Stun::StunTransportId& id, Stun::StunRouteOptions options) override
    {
        Record("AddFullRoute " + id.text + " " + options.ToString());
        fullRoutes[id] = options;
    }
    void RemoveHalfRouteImpl(const Stun::StunEndPoint& local) override
    {
        Record("RemoveHalfRoute " + local.ToString());
        halfRoutes.erase(local);
    }
    // Removing a route that is not there changes nothing in the map but still writes its line, so
    // the log shows surplus removals that the map hides.
    void RemoveFullRouteImpl(const Stun::StunTransportId& id) override
    {
        Record("RemoveFullRoute " + id.text);
        fullRoutes.erase(id);
    }
    // Unlike a removal, a reclaim leaves the route in halfRoutes and does not report back through
    // its completion. ReclaimFullRouteImpl does the same for fullRoutes.
    void ReclaimHalfRouteImpl(const Stun::StunEndPoint& local, const Stun::StunReclaimCompletion&) override
    {
        Record("ReclaimHalfRoute " + local.ToString());
    }
    void ReclaimFullRouteImpl(const Stun::StunTransportId& id, const Stun::StunReclaimCompletion&) override
    {
        Record("ReclaimFullRoute " + id.text);
    }
    // The transport must not be null, as its description is read for the log line. The pointer is
    // then kept in the list until the test clears it or the client goes away.
    void AddUdpTransportImpl(const Stun::IStunTransportProtocolPtr& transport) override
    {
        Record("AddUdpTransport " + transport->GetDescription());
        udpTransports.push_back(transport);
    }
    void AddTcpTransportImpl(const Stun::IStunTransportProtocolPtr& transport) override
    {
        Record("AddTcpTransport " + transport->GetDescription());
        tcpTransports.push_back(transport);
    }
    void AddHalfRouteApplicationDataImpl(const Stun::StunEndPoint&) override {}
    void RemoveHalfRouteApplicationDataImpl(const Stun::StunEndPoint&) override {}
    void AsyncReceiveFromHalfRouteImpl(const Stun::StunEndPoint&, const Utility::MutableBufferDescriptor&,
                                       const Stun::StunReceiveFromCompletion&) override
    {
    }
    void AsyncSendToHalfRouteImpl(const Stun::StunEndPoint&, const Utility::ConstBufferDescriptor&,
                                  const Stun::StunEndPoint&, const Stun::StunIoCompletion&) override
    {
    }
    void CloseHalfRouteImpl(const Stun::StunEndPoint&) override {}
    void AbortHalfRouteImpl(const Stun::StunEndPoint&) override {}
    void AddApplicationDataRouteImpl(const Stun::StunTransportId&) override {}
    void RemoveApplicationDataRouteImpl(const Stun::StunTransportId&) override {}
    std::size_t GetMaxMessageSizeImpl(const Stun::StunTransportId&) override { return 0; }
    void AsyncReceiveDatagramImpl(const Stun::StunTransportId&, const Utility::MutableBufferDescriptor&,
                                  const Stun::StunIoCompletion&) override
    {
    }
    void AsyncSendDatagramImpl(const Stun::StunTransportId&, const Utility::ConstBufferDescriptor&,
                               const Stun::StunIoCompletion&) override
    {
    }
    // Neither logs nor completes, like the other data calls here, so a read line in a shared log
    // has come from another double.
    void AsyncReadSomeImpl(const Stun::StunTransportId&, const Utility::MutableBufferDescriptor&,
                           const Stun::StunIoCompletion&) override
    {
    }
    void AsyncWriteSomeImpl(const Stun::StunTransportId&, const Utility::ConstBufferDescriptor&,
                            const Stun::StunIoCompletion&) override
    {
    }
    void AsyncShutdownWriteImpl(const Stun::StunTransportId&, const Stun::StunShutdownCompletion&) override {}
    void CloseImpl(const Stun::StunTransportId&) override {}
    void AbortImpl(const Stun::StunTransportId&) override {}
};

typedef RecordingStunClientOf<Stun::IStunClient> RecordingStunClient;

// Adds the server-side methods as empty bodies that leave no log line, so a response sent through
// this agent cannot be seen by the test. The inherited constructors bring the optional shared log
// with them.
class RecordingStunAgent : public RecordingStunClientOf<Stun::IStunAgent>
{
public:
    using RecordingStunClientOf<Stun::IStunAgent>::RecordingStunClientOf;

    void AddRequestHandler(Stun::StunMessageMethod, std::uint32_t, const Stun::StunServerRequestHandler&) override {}
    void SetFailureHandler(const Stun::StunServerFailureHandler&) override {}
    void SendResponse(const Stun::IStunMessagePtr&, const Stun::IStunMessagePtr&) override {}
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
