#pragma once

// The parts of an agent that a gatherer is given, for gatherer tests: real STUN
// stacks, transport manager, foundation manager and priority calculator, an
// interface list of the test's choosing, and a completion that records each batch.

#include "Net/Ice/IIceCandidateGatherer.h"
#include "Net/Ice/IIceNetworkInterfaceManager.h"
#include "Net/Ice/IceCandidateGathererContext.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCandidatePriorityLocalPreferences.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceStunActivityQueue.h"
#include "Net/Ice/IceStunStackAssembly.h"
#include "Net/Ice/IceTransportManager.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <dirent.h>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

class FixedInterfaceManager : public IIceNetworkInterfaceManager
{
public:
    explicit FixedInterfaceManager(const std::vector<IceLocalAddress>& records) : m_records(records) {}
    bool IsDiscovered() const override { return true; }
    std::vector<IceLocalAddress> GetInterfaces() const override { return m_records; }
    void DiscoverInterfaces() override {}

private:
    const std::vector<IceLocalAddress> m_records;
};

// A gatherer that does nothing at all, for tests to fill in the operations they watch.
class IdleIceCandidateGatherer : public IIceCandidateGatherer
{
public:
    void StartGathering(const IceCandidateGathererContextPtr&, std::int32_t, std::int32_t) override {}
    bool IsGathering() override { return false; }
    void OnLocalCandidates(const IceCandidateGathererContextPtr&, const std::vector<IIceLocalCandidatePtr>&) override {}
    void OnRemoteCandidates(const IceCandidateGathererContextPtr&, const std::vector<IIceCandidatePtr>&) override {}
    void Stop() override {}
    void OnChecksCompleted(const IceCandidateGathererContextPtr&, std::int32_t,
                           const std::vector<IIceCandidatePairPtr>&) override
    {
    }
    void ReleaseUnselected(const IceCandidateGathererContextPtr&, std::int32_t,
                           const std::vector<IIceCandidatePairPtr>&) override
    {
    }
    void OnStreamStopped(const IceCandidateGathererContextPtr&, std::int32_t) override {}
};

// Waits in real time, up to 5 s, for something the I/O threads do.
inline bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Lets the I/O threads run whatever a move of the manual clock made due.
inline void Settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

inline IceLocalAddress MakeLocalAddress(const std::string& text, IceCandidateType type = IceCandidateType::Host,
                                        std::uint32_t preference = 65535)
{
    return IceLocalAddress{type, Stun::StunAddress(boost::asio::ip::make_address(text)), preference};
}

struct GathererTestBench
{
    GathererTestBench(IO::io_service& service, const std::vector<IceLocalAddress>& records)
        : credentials(boost::make_shared<IceCredentialsManager>("lfrg", "localpasswordof24chars01")),
          stacks(IceStunStackAssembly(service, credentials)), context(boost::make_shared<IceCandidateGathererContext>())
    {
        const IceCandidatePriorityLocalPreferencesPtr local = boost::make_shared<IceCandidatePriorityLocalPreferences>();
        for (const IceLocalAddress& record : records)
            local->Add(record.address, record.localPreference);
        context->NetworkInterfaceManager = boost::make_shared<FixedInterfaceManager>(records);
        context->TransportManager = boost::make_shared<IceTransportManager>(stacks.stunAgent);
        context->FoundationManager = boost::make_shared<IceFoundationManager>();
        context->PriorityCalculator = boost::make_shared<IceCandidatePriorityCalculator>(
            IceCandidatePriorityTypePreferences::CreateForMode(0), local);
        context->StunAgent = stacks.stunAgent;
        context->TurnClient = stacks.turnClient;
        context->StunClient = stacks.stunClient;
        context->StunActivityQueue = boost::make_shared<IceStunActivityQueue>();
        context->LogName = "[Ice TESTTEST]";
        context->Completion = [this](const std::vector<IIceLocalCandidatePtr>& batch) {
            std::lock_guard<std::mutex> lock(mutex);
            batches.push_back(batch);
            changed.notify_all();
        };
        stacks.stunAgent->Start();
    }
    ~GathererTestBench() { stacks.stunAgent->Stop(); }

    // Waits for the n-th batch (from 1); throws when it does not come within 5 s.
    std::vector<IIceLocalCandidatePtr> WaitBatch(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return batches.size() >= n; }))
            throw std::runtime_error("no batch");
        return batches[n - 1];
    }
    // Serves the gatherer as the agent's pacing ticks would, one queued STUN activity
    // at a time, for at most 10 s: true once exactly that many have run and the
    // gatherer no longer gathers.
    bool PaceUntilGathered(IIceCandidateGatherer& gatherer, std::size_t activities)
    {
        std::size_t ran = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (context->StunActivityQueue->GetSize() > 0)
            {
                context->StunActivityQueue->Pop()();
                ++ran;
            }
            if (ran == activities && !gatherer.IsGathering())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::size_t BatchCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return batches.size();
    }

    IceCredentialsManagerPtr credentials;
    IceStunStacks stacks;
    IceCandidateGathererContextPtr context;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<IIceLocalCandidatePtr>> batches;
};

// Calls visit(descriptor, bound name) for every open UDP socket of the process, as
// /proc/self/fd lists them.
template <typename Visit>
void ForEachUdpSocket(Visit visit)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return;
    while (const dirent* entry = ::readdir(fds))
    {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == ::dirfd(fds))
            continue;
        sockaddr_storage name{};
        socklen_t length = sizeof(name);
        int type = 0;
        socklen_t typeLength = sizeof(type);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM)
            continue;
        visit(fd, name);
    }
    ::closedir(fds);
}

// The bound address and port of a socket name, for IPv4 and IPv6.
inline bool BoundEndPoint(const sockaddr_storage& name, boost::asio::ip::address& address, std::uint16_t& port)
{
    if (name.ss_family == AF_INET)
    {
        const sockaddr_in& v4 = reinterpret_cast<const sockaddr_in&>(name);
        address = boost::asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
        port = ntohs(v4.sin_port);
        return true;
    }
    if (name.ss_family == AF_INET6)
    {
        const sockaddr_in6& v6 = reinterpret_cast<const sockaddr_in6&>(name);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6.sin6_addr.s6_addr, bytes.size());
        address = boost::asio::ip::address_v6(bytes, v6.sin6_scope_id);
        port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

// The socket option that decides DF of the open UDP socket bound to that port, or -1
// when the process has no such socket.
inline int MtuDiscoverModeOfSocketOnPort(std::uint16_t port, bool ipv6)
{
    int mode = -1;
    ForEachUdpSocket([&](int fd, const sockaddr_storage& name) {
        boost::asio::ip::address address;
        std::uint16_t bound = 0;
        if (mode != -1 || !BoundEndPoint(name, address, bound) || address.is_v6() != ipv6 || bound != port)
            return;
        socklen_t modeLength = sizeof(mode);
        if (ipv6)
            ::getsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, &modeLength);
        else
            ::getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, &modeLength);
    });
    return mode;
}

// The ports of the process's open UDP sockets bound to one of the addresses.
inline std::vector<std::uint16_t> UdpSocketPortsOn(const std::vector<boost::asio::ip::address>& addresses)
{
    std::vector<std::uint16_t> ports;
    ForEachUdpSocket([&](int, const sockaddr_storage& name) {
        boost::asio::ip::address address;
        std::uint16_t port = 0;
        if (BoundEndPoint(name, address, port) &&
            std::find(addresses.begin(), addresses.end(), address) != addresses.end())
            ports.push_back(port);
    });
    std::sort(ports.begin(), ports.end());
    return ports;
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
