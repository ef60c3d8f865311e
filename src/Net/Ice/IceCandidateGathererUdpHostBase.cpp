/*
 * Turns a gathering request into bound UDP sockets and local candidates, working on the STUN
 * agent's io_service rather than in the caller. StartGathering counts the request and posts
 * Gather, which walks the interface addresses, opens a socket per component through
 * CreateTransport and delivers one batch through the context's completion callback. The pending
 * count, the stopped flag and the finished streams share one mutex. Gather reads the last two
 * once, at its start, so a Stop or stream end arriving later doesn't hold back that batch.
 */
#include "Net/Ice/IceCandidateGathererUdpHostBase.h"

#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Sockets/UdpSocket.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>

namespace Tavrin {
namespace Net {
namespace Ice {

// The one candidate manager made here is shared by the candidates this gatherer creates.
IceCandidateGathererUdpHostBase::IceCandidateGathererUdpHostBase(const Utility::Utf8String& name)
    : m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(4500)), m_candidateManager(boost::make_shared<IceCandidateManagerUdp>()),
      m_name(name), m_pending(0), m_stopped(false)
{
}

void IceCandidateGathererUdpHostBase::StartGathering(const IceCandidateGathererContextPtr& context,
                                                     std::int32_t streamId, std::int32_t componentCount)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_pending == 0)
        Utility::LogAt{Utility::LogLevel::Debug}(m_name + " Candidate gathering started");
    // Counted before the post, so IsGathering is true as soon as this returns. The bound shared
    // pointer keeps the gatherer alive until Gather has run, which requires that a shared_ptr
    // already owns it.
    ++m_pending;
    context->StunAgent->GetIoService().post(boost::bind(&IceCandidateGathererUdpHostBase::Gather, shared_from_this(),
                                                        context, streamId, componentCount));
}

bool IceCandidateGathererUdpHostBase::IsGathering()
{
    Threading::ScopedLock lock(m_mutex);
    // After Stop this is false at once, even while posted work still waits to lower the count.
    return !m_stopped && m_pending > 0;
}

void IceCandidateGathererUdpHostBase::OnLocalCandidates(const IceCandidateGathererContextPtr&,
                                                        const std::vector<IIceLocalCandidatePtr>&)
{
}

void IceCandidateGathererUdpHostBase::OnRemoteCandidates(const IceCandidateGathererContextPtr&,
                                                         const std::vector<IIceCandidatePtr>&)
{
}

void IceCandidateGathererUdpHostBase::Stop()
{
    Threading::ScopedLock lock(m_mutex);
    // Never reset: a later StartGathering still posts, but its Gather returns without calling the
    // completion.
    m_stopped = true;
}

void IceCandidateGathererUdpHostBase::OnChecksCompleted(const IceCandidateGathererContextPtr&, std::int32_t streamId,
                                                        const std::vector<IIceCandidatePairPtr>&)
{
    MarkFinished(streamId);
}

void IceCandidateGathererUdpHostBase::ReleaseUnselected(const IceCandidateGathererContextPtr&, std::int32_t streamId,
                                                        const std::vector<IIceCandidatePairPtr>&)
{
    MarkFinished(streamId);
}

void IceCandidateGathererUdpHostBase::OnStreamStopped(const IceCandidateGathererContextPtr&, std::int32_t streamId)
{
    MarkFinished(streamId);
}

void IceCandidateGathererUdpHostBase::MarkFinished(std::int32_t streamId)
{
    Threading::ScopedLock lock(m_mutex);
    // Ids stay in the list, so a finished stream can't gather again on this object. Several
    // callbacks may add the same id; the lookup needs only one match.
    m_finishedStreams.push_back(streamId);
}

Stun::IStunTransportProtocolPtr
IceCandidateGathererUdpHostBase::CreateTransport(const Stun::IStunTransportProtocolFactoryPtr& factory,
                                                 const Stun::StunAddress& address, boost::system::error_code& error)
{
    error.clear();
    const boost::shared_ptr<Sockets::UdpSocket> socket = boost::make_shared<Sockets::UdpSocket>(factory->GetIoService());
    const boost::asio::ip::udp::endpoint endpoint(address.GetAddress(), 0);
    socket->open(endpoint.protocol(), error);
    // Must precede bind, since the system refuses to change this option on a bound socket.
    if (!error && address.IsIPv6())
        socket->set_option(boost::asio::ip::v6_only(true), error);
    if (!error)
    {
        // Probe mode: DF on every datagram, and the kernel's path-MTU estimate does
        // not cap what may be sent, so the reliable stream's probes see the path.
        const int value = address.IsIPv6() ? IPV6_PMTUDISC_PROBE : IP_PMTUDISC_PROBE;
        const int result = address.IsIPv6()
                               ? ::setsockopt(socket->native_handle(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, &value,
                                              sizeof(value))
                               : ::setsockopt(socket->native_handle(), IPPROTO_IP, IP_MTU_DISCOVER, &value,
                                              sizeof(value));
        // setsockopt reports failure through errno, which is read at once, before another call can
        // overwrite it.
        if (result != 0)
            error = boost::system::error_code(errno, boost::system::system_category());
    }
    if (!error)
        socket->bind(endpoint, error);
    if (!error)
        socket->set_option(
            boost::asio::socket_base::receive_buffer_size(Stun::StunTransportProtocolRawUdp::ReceiveBufferSize), error);
    // Each step above runs only if the earlier ones succeeded, so this is the first failure. A
    // null result comes with the error set.
    if (error)
        return Stun::IStunTransportProtocolPtr();
    try
    {
        return factory->CreateUdpTransport(socket);
    }
    catch (const boost::system::system_error& e)
    {
        error = e.code();
        return Stun::IStunTransportProtocolPtr();
    }
}

void IceCandidateGathererUdpHostBase::Gather(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                             std::int32_t componentCount)
{
    std::vector<IIceLocalCandidatePtr> batch;
    {
        Threading::ScopedLock lock(m_mutex);
        // Lowered before the early return, so skipped requests are counted off too. With two
        // requests queued the count goes 2, 1, 0, and only the second logs the stop.
        if (--m_pending == 0)
            Utility::LogAt{Utility::LogLevel::Debug}(m_name + " Candidate gathering stopped");
        if (m_stopped ||
            std::find(m_finishedStreams.begin(), m_finishedStreams.end(), streamId) != m_finishedStreams.end())
            return;
        const Stun::IStunTransportProtocolFactoryPtr factory = context->StunAgent->GetTransportProtocolFactory();
        const std::vector<IceLocalAddress> records = context->NetworkInterfaceManager->GetInterfaces();
        for (const IceLocalAddress& record : records)
        {
            if (componentCount < 1 || !AcceptsAddress(record))
                continue;
            // Two accepted addresses and two components give up to four candidates. A failed
            // socket costs only its own component; the loop goes on with the next.
            for (std::int32_t component = 1; component <= componentCount; ++component)
            {
                boost::system::error_code error;
                const Stun::IStunTransportProtocolPtr transport = CreateTransport(factory, record.address, error);
                if (!transport)
                {
                    Utility::LogAt{Utility::LogLevel::Error}(error, m_name + " Failed to create UDP socket");
                    continue;
                }
                // Bound to port 0, the socket has its real port only now, and the candidate must
                // carry that one.
                const Stun::StunEndPoint local = transport->GetLocalEndPoint();
                const std::string foundation =
                    context->FoundationManager->GetFoundation(GetPreferenceType(), local.GetAddress());
                const std::uint32_t priority = context->PriorityCalculator->ComputeUdpPriority(
                    static_cast<std::uint32_t>(component), GetPreferenceType(), local.GetAddress());
                const IIceLocalCandidatePtr candidate = boost::make_shared<IceLocalCandidate>(
                    streamId, component, foundation, Stun::StunProtocolType::Udp, GetCandidateType(),
                    GetPreferenceType(), boost::none, priority, local.GetAddress(), local.GetPort(),
                    m_candidateManager);
                // The endpoint is tied to its candidate before the STUN agent receives the
                // transport.
                context->TransportManager->RegisterUdpTransport(local, candidate);
                context->StunAgent->AddUdpTransport(transport);
                batch.push_back(candidate);
            }
        }
    }
    // Called after the lock is released, so the callback may call back into this gatherer. It also
    // runs with an empty batch when no address was accepted or every socket failed.
    context->Completion(batch);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
