#pragma once

// The parts of an agent that a gatherer is given, for gatherer tests: real STUN
// stacks, transport manager, foundation manager and priority calculator, an
// interface list of the test's choosing, and a completion that records each batch.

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

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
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

// The socket option that decides DF of the open UDP socket bound to that port, or -1
// when the process has no such socket.
inline int MtuDiscoverModeOfSocketOnPort(std::uint16_t port, bool ipv6)
{
    int mode = -1;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return mode;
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
        std::uint16_t bound = 0;
        if (name.ss_family == AF_INET && !ipv6)
            bound = ntohs(reinterpret_cast<const sockaddr_in*>(&name)->sin_port);
        else if (name.ss_family == AF_INET6 && ipv6)
            bound = ntohs(reinterpret_cast<const sockaddr_in6*>(&name)->sin6_port);
        if (bound != port)
            continue;
        socklen_t modeLength = sizeof(mode);
        if (ipv6)
            ::getsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, &modeLength);
        else
            ::getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, &modeLength);
        break;
    }
    ::closedir(fds);
    return mode;
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
