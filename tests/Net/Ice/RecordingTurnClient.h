/*
 * Turns each logged call into a line of text and, where a test has to answer it, a stored entry.
 * Record appends the line first; calls that allocate, connect, accept or set an attempt handler
 * then store their arguments in a public container, from which the test takes the completion or
 * handler and runs it. One mutex guards the log and the containers. No completion runs by itself,
 * and those of permissions, datagrams, reads, writes and shutdowns are not kept, so these
 * operations stay pending.
 */
#pragma once

// A TURN client that only writes down what its users ask of it, each call as one
// line "<operation> <arguments>", and keeps every completion and connection-attempt
// handler for the test to run. FindAllocationRoute answers from a table the test
// fills. Nothing reaches a network.

#include "Utility/Threading/LockLevel.h"
#include "Net/Turn/Client/ITurnClient.h"

#include <boost/asio/io_context.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// The lines of a recording's log that record one operation, in call order.
inline std::vector<std::string> OperationLines(const std::vector<std::string>& log, const std::string& operation)
{
    std::vector<std::string> lines;
    // The blank after the name is part of the comparison, so "Allocate" does not match a line that
    // starts with "AllocateOnNewTransport". A line shorter than the prefix compares unequal,
    // because compare() clamps the length.
    for (const std::string& line : log)
        if (line.compare(0, operation.size() + 1, operation + " ") == 0)
            lines.push_back(line);
    return lines;
}

// The mutex member makes the class non-copyable, which also keeps log from pointing into another
// object's ownLog.
class RecordingTurnClient : public Turn::Client::ITurnClient
{
public:
    // Filled by position with braces in the three allocating methods, so a change of member order
    // must be made there too.
    struct Allocation
    {
        // The route the allocation goes on; for a new transport, (local address with
        // port 0, server).
        Stun::StunTransportId route;
        // False from Allocate, true from both AllocateOnNewTransport overloads.
        bool newTransport;
        Stun::StunProtocolType transport;
        Stun::StunAddressFamily family;
        Turn::Client::TurnAllocateCompletion completion;
    };
    struct Connection
    {
        Stun::StunTransportId route;
        Stun::StunEndPoint peer;
        // The id given to AcceptConnection; 0 in the entries of connects, since Connect is given
        // none.
        std::uint32_t connectionId;
        Turn::Client::TurnConnectionCompletion completion;
    };

    // With a null log the lines go to ownLog. Its address is taken before that member is
    // constructed, which works because nothing is written through it yet. A log passed in, like
    // the service, must outlive this object.
    explicit RecordingTurnClient(boost::asio::io_context& service, std::vector<std::string>* log = nullptr)
        : service(service), log(log ? log : &ownLog)
    {
    }

    // Any value other than Udp reads as "Tcp".
    static std::string Text(Stun::StunProtocolType transport)
    {
        return transport == Stun::StunProtocolType::Udp ? "Udp" : "Tcp";
    }
    static std::string Text(Stun::StunAddressFamily family)
    {
        return family == Stun::StunAddressFamily::IPv4 ? "IPv4" : "IPv6";
    }
    static std::string Text(const std::vector<Stun::StunAddress>& peers)
    {
        // Two peers give "a,b" and one gives "a". An empty list gives empty text, so the log line
        // then ends in the blank after the route.
        std::string text;
        for (const Stun::StunAddress& peer : peers)
            text += (text.empty() ? "" : ",") + peer.ToString();
        return text;
    }

    // The lines of one operation, in call order.
    std::vector<std::string> Lines(const std::string& operation)
    {
        // The matching lines are copied out under the lock, so the result stays valid while later
        // calls append to the log.
        std::lock_guard<std::mutex> lock(mutex);
        return OperationLines(*log, operation);
    }

    IO::io_service& GetIoService() override { return service; }
    int GetLockLevel() override { return NetLockLevel(4000); }
    boost::optional<Stun::StunTransportId> FindAllocationRoute(const Stun::StunEndPoint& relayed) override
    {
        // The query leaves no log line. The route is copied into the optional before the lock is
        // released; an endpoint missing from the table gives none.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = routes.find(relayed);
        return found == routes.end() ? boost::none : boost::optional<Stun::StunTransportId>(found->second);
    }
    void SetCredentials(const std::string& realm, const std::string& userName, const std::string&) override
    {
        // The third argument is left out of the line, so a test cannot check it through the log.
        Record("SetCredentials " + realm + " " + userName);
    }
    // Neither Start nor Stop leaves a trace, so the log cannot show whether they were called.
    void Start() override {}
    void Stop() override {}
    void Allocate(const Stun::StunTransportId& route, Stun::StunProtocolType transport, Stun::StunAddressFamily family,
                  const Turn::Client::TurnAllocateCompletion& completion) override
    {
        // Record must come before the lock: it takes the same mutex, which is not recursive, so
        // calling it with the lock held would deadlock. The other storing methods keep this order
        // too.
        Record("Allocate " + route.text + " " + Text(transport) + " " + Text(family));
        std::lock_guard<std::mutex> lock(mutex);
        allocations.push_back(Allocation{route, false, transport, family, completion});
    }
    void AllocateOnNewTransport(const Stun::StunAddress& local, const Stun::StunEndPoint& server,
                                Stun::StunProtocolType transport, Stun::StunAddressFamily family,
                                const Turn::Client::TurnAllocateCompletion& completion) override
    {
        // Both overloads log under one operation name; this one has the local address as an extra
        // first argument.
        Record("AllocateOnNewTransport " + local.ToString() + " " + server.ToString() + " " + Text(transport) + " " +
               Text(family));
        std::lock_guard<std::mutex> lock(mutex);
        // The local endpoint takes its protocol from the server's, as the caller gives only an
        // address.
        allocations.push_back(Allocation{Stun::StunTransportId(Stun::StunEndPoint(server.GetProtocol(), local, 0), server),
                                         true, transport, family, completion});
    }
    void AllocateOnNewTransport(const Stun::StunEndPoint& server, Stun::StunProtocolType transport,
                                Stun::StunAddressFamily family,
                                const Turn::Client::TurnAllocateCompletion& completion) override
    {
        Record("AllocateOnNewTransport " + server.ToString() + " " + Text(transport) + " " + Text(family));
        std::lock_guard<std::mutex> lock(mutex);
        // No local address was given, so the local half of the route is a default-constructed
        // endpoint.
        allocations.push_back(Allocation{Stun::StunTransportId(Stun::StunEndPoint(), server), true, transport, family,
                                         completion});
    }
    // The entry in allocations stays after a release, so the indices a test uses do not shift.
    void ReleaseAllocation(const Stun::StunTransportId& route) override { Record("ReleaseAllocation " + route.text); }
    void CreatePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers,
                          const Turn::Client::TurnPlainCompletion&) override
    {
        // The completion is dropped, so a caller that waits for the permission's result keeps
        // waiting.
        Record("CreatePermission " + route.text + " " + Text(peers));
    }
    void RemovePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers) override
    {
        Record("RemovePermission " + route.text + " " + Text(peers));
    }
    void ChannelBind(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override
    {
        Record("ChannelBind " + route.text + " " + peer.ToString());
    }
    void RemoveChannelBinding(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override
    {
        Record("RemoveChannelBinding " + route.text + " " + peer.ToString());
    }
    // Leaves neither a line nor a completion: a datagram receive started here stays pending, and
    // so does a send below.
    void AsyncReceiveFrom(const Stun::StunTransportId&, const Utility::MutableBufferDescriptor&, UdpEndPoint&,
                          const Turn::Client::TurnTransferCompletion&) override
    {
    }
    void AsyncSendTo(const Stun::StunTransportId&, const Utility::ConstBufferDescriptor&, const UdpEndPoint&,
                     const Turn::Client::TurnTransferCompletion&) override
    {
    }
    void SetConnectionAttemptHandler(const Stun::StunTransportId& route,
                                     const Turn::Client::TurnConnectionAttemptHandler& handler) override
    {
        Record("SetConnectionAttemptHandler " + route.text);
        std::lock_guard<std::mutex> lock(mutex);
        // A second handler for the same route replaces the first, while the log keeps a line for
        // both.
        attemptHandlers[route] = handler;
    }
    void Connect(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                 const Turn::Client::TurnConnectionCompletion& completion) override
    {
        Record("Connect " + route.text + " " + peer.ToString());
        std::lock_guard<std::mutex> lock(mutex);
        connects.push_back(Connection{route, peer, 0, completion});
    }
    void AcceptConnection(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                          std::uint32_t connectionId, const Turn::Client::TurnConnectionCompletion& completion) override
    {
        Record("AcceptConnection " + route.text + " " + peer.ToString() + " " + std::to_string(connectionId));
        std::lock_guard<std::mutex> lock(mutex);
        accepts.push_back(Connection{route, peer, connectionId, completion});
    }
    void AsyncReadSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                       const Utility::MutableBufferDescriptor&, const Turn::Client::TurnTransferCompletion&) override
    {
        // Buffer and completion are dropped, so a reader that starts its next read from the
        // completion gets no further than this one line.
        Record("AsyncReadSome " + route.text + " " + peer.ToString());
    }
    void AsyncWriteSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                        const Utility::ConstBufferDescriptor&, const Turn::Client::TurnTransferCompletion&) override
    {
        // The line tells that a write was asked for, not its size or its bytes.
        Record("AsyncWriteSome " + route.text + " " + peer.ToString());
    }
    void AsyncShutdownWrite(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                            const Turn::Client::TurnPlainCompletion&) override
    {
        Record("AsyncShutdownWrite " + route.text + " " + peer.ToString());
    }
    void Close(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override
    {
        // Entries in connects and accepts stay after Close and Abort; the log alone tells that the
        // connection was given up.
        Record("Close " + route.text + " " + peer.ToString());
    }
    void Abort(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) override
    {
        Record("Abort " + route.text + " " + peer.ToString());
    }

    boost::asio::io_context& service;
    std::vector<std::string>* log;
    // Stays empty when the constructor was given a log, so read the lines through log or Lines.
    std::vector<std::string> ownLog;
    // The public members can be reached without this lock, so a test should touch them directly
    // only while no other thread calls the client.
    std::mutex mutex;
    std::map<Stun::StunEndPoint, Stun::StunTransportId> routes;
    // In call order; nothing in this class removes an entry.
    std::vector<Allocation> allocations;
    std::vector<Connection> connects;
    std::vector<Connection> accepts;
    std::map<Stun::StunTransportId, Turn::Client::TurnConnectionAttemptHandler> attemptHandlers;

private:
    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log->push_back(line);
    }
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
