/*
 * Turns calls on the STUN client interface into entries in public vectors, which a test reads and
 * acts on. Requests and data operations keep the caller's completion, and nothing here invokes it,
 * so an operation stays pending until the test does. Route registration, handler registration and
 * half-route traffic are accepted and dropped without a trace. The vectors are plain members with
 * no lock, so the calls and the test's reads have to be serialised by the test, for example by
 * running both on one thread.
 */
#pragma once

// A STUN client that only records what its users ask of it: requests with their
// completions (a test completes them), retransmissions, indications and the
// application-data operations, each with the runtime clock's time of the call.
// Data operations complete when the test says so.

#include "IO/RuntimeClock.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/IStunTransportManager.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// Entries are appended and not removed here, so an index stays valid until the test itself clears
// or erases. References do not: a completion that leads to another call can make the vector
// reallocate while it runs, so copy the completion out of its entry before invoking it.
class RecordingCheckStunClient : public Stun::IStunClient
{
public:
    struct Request
    {
        Stun::StunTransportId transportId;
        // Held by pointer, not copied: a change made to the message after the call shows up here
        // as well.
        Stun::IStunMessagePtr message;
        Stun::StunRequestCompletion completion;
        Chrono::steady_clock::time_point time;
    };
    struct Indication
    {
        Stun::StunTransportId transportId;
        Stun::IStunMessagePtr message;
        Chrono::steady_clock::time_point time;
    };
    // One shape for six operations, told apart by the operation string. The datagram, read and
    // write calls fill completion, ShutdownWrite fills shutdownCompletion, and Close and Abort
    // leave both empty, so check operation before invoking either. There is no time in the entry;
    // its place in dataCalls is what tells when it came relative to the others.
    struct DataCall
    {
        std::string operation;
        Stun::StunTransportId transportId;
        std::size_t size;
        Stun::StunIoCompletion completion;
        Stun::StunShutdownCompletion shutdownCompletion;
    };

    explicit RecordingCheckStunClient(IO::io_service& service) : m_service(service) {}

    void AddRequestMethod(Stun::StunMessageMethod, std::uint32_t) override {}
    void AddIndicationMethod(Stun::StunMessageMethod, std::uint32_t) override {}
    void AddIndicationHandler(Stun::StunMessageMethod, std::uint32_t, const Stun::StunIndicationHandler&) override {}
    void AddAttribute(const Stun::IStunAttributeSerializerFactoryPtr&) override {}
    void Start() override {}
    void Stop() override {}
    void SendRequest(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& request,
                     const Stun::StunRequestCompletion& completion) override
    {
        requests.push_back(Request{transportId, request, completion, IO::RuntimeClock::now()});
    }
    // The call names no route, so the entry carries a default-constructed transportId and the
    // message is the one link back to the request it repeats. It goes to its own list, so one
    // request sent and repeated twice gives one entry in requests and two in retransmissions.
    void RetransmitRequest(const Stun::IStunMessagePtr& request) override
    {
        retransmissions.push_back(Indication{Stun::StunTransportId(), request, IO::RuntimeClock::now()});
    }
    void SendIndication(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& indication) override
    {
        indications.push_back(Indication{transportId, indication, IO::RuntimeClock::now()});
    }

    std::vector<Request> requests;
    std::vector<Indication> retransmissions;
    std::vector<Indication> indications;
    std::vector<DataCall> dataCalls;
    std::vector<Stun::IStunTransportProtocolPtr> tcpTransports;
    std::vector<Stun::StunTransportId> applicationDataRoutes;
    std::vector<Stun::StunTransportId> removedApplicationDataRoutes;
    // Handed out as it stands by GetTransportProtocolFactoryImpl, so a test whose code asks for a
    // factory has to set this first.
    Stun::IStunTransportProtocolFactoryPtr transportFactory;

protected:
    IO::io_service& GetIoServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return 40001000; }
    Stun::IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override { return transportFactory; }
    void AddHalfRouteImpl(const Stun::StunEndPoint&, Stun::StunRouteOptions) override {}
    void AddFullRouteImpl(const Stun::StunTransportId&, Stun::StunRouteOptions) override {}
    void RemoveHalfRouteImpl(const Stun::StunEndPoint&) override {}
    void RemoveFullRouteImpl(const Stun::StunTransportId&) override {}
    void ReclaimHalfRouteImpl(const Stun::StunEndPoint&, const Stun::StunReclaimCompletion&) override {}
    void ReclaimFullRouteImpl(const Stun::StunTransportId&, const Stun::StunReclaimCompletion&) override {}
    void AddUdpTransportImpl(const Stun::IStunTransportProtocolPtr&) override {}
    // Keeps the pointer and does not start, read or close the transport; the test drives it from
    // tcpTransports.
    void AddTcpTransportImpl(const Stun::IStunTransportProtocolPtr& transport) override
    {
        tcpTransports.push_back(transport);
    }
    void AddHalfRouteApplicationDataImpl(const Stun::StunEndPoint&) override {}
    void RemoveHalfRouteApplicationDataImpl(const Stun::StunEndPoint&) override {}
    // Half-route receives and sends drop their completions, so a caller waiting on one gets no
    // callback and the test finds no entry to complete.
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
    // Additions and removals go to separate lists, and a removal leaves the first list as it was:
    // a route added, removed and added again gives two entries here and one in
    // removedApplicationDataRoutes.
    void AddApplicationDataRouteImpl(const Stun::StunTransportId& transportId) override
    {
        applicationDataRoutes.push_back(transportId);
    }
    void RemoveApplicationDataRouteImpl(const Stun::StunTransportId& transportId) override
    {
        removedApplicationDataRoutes.push_back(transportId);
    }
    std::size_t GetMaxMessageSizeImpl(const Stun::StunTransportId&) override { return 1200; }
    // Only the buffer's length is kept, not its address. A test can complete the receive with a
    // byte count but cannot reach the caller's buffer through the entry.
    void AsyncReceiveDatagramImpl(const Stun::StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer,
                                  const Stun::StunIoCompletion& completion) override
    {
        dataCalls.push_back(DataCall{"ReceiveDatagram", transportId, buffer.size, completion, {}});
    }
    void AsyncSendDatagramImpl(const Stun::StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                               const Stun::StunIoCompletion& completion) override
    {
        dataCalls.push_back(DataCall{"SendDatagram", transportId, buffer.size, completion, {}});
    }
    void AsyncReadSomeImpl(const Stun::StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer,
                           const Stun::StunIoCompletion& completion) override
    {
        dataCalls.push_back(DataCall{"ReadSome", transportId, buffer.size, completion, {}});
    }
    void AsyncWriteSomeImpl(const Stun::StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                            const Stun::StunIoCompletion& completion) override
    {
        dataCalls.push_back(DataCall{"WriteSome", transportId, buffer.size, completion, {}});
    }
    // The shutdown completion has a type of its own and goes in the second slot; the size is 0
    // because no buffer is involved.
    void AsyncShutdownWriteImpl(const Stun::StunTransportId& transportId,
                                const Stun::StunShutdownCompletion& completion) override
    {
        dataCalls.push_back(DataCall{"ShutdownWrite", transportId, 0, {}, completion});
    }
    // Closing does not complete the operations recorded earlier for the same transportId. A test
    // that wants a pending read to end on close has to invoke that read's completion itself.
    void CloseImpl(const Stun::StunTransportId& transportId) override
    {
        dataCalls.push_back(DataCall{"Close", transportId, 0, {}, {}});
    }
    void AbortImpl(const Stun::StunTransportId& transportId) override
    {
        dataCalls.push_back(DataCall{"Abort", transportId, 0, {}, {}});
    }

private:
    // Not owned: the service must outlive this client.
    IO::io_service& m_service;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
