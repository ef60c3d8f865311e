#pragma once

// What an agent reports to its owner, kept for a test to wait on, and an agent on
// the interface addresses a test names, with the gatherers it is given (by default
// the UDP host gatherer alone) and the type preferences of the mode (0, UDP, unless
// given).

#include "Net/Ice/IIceAgentHandler.h"
#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceBaseAddressPreferences.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "IO/RuntimeClock.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

class AgentEvents : public IIceAgentHandler
{
public:
    void OnLocalCandidates(std::int32_t streamId, const std::vector<IIceCandidatePtr>& list) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<IIceCandidatePtr>& kept = candidates[streamId];
        kept.insert(kept.end(), list.begin(), list.end());
        changed.notify_all();
    }
    void OnLocalCandidatesComplete(std::int32_t streamId) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        complete[streamId] = true;
        completeAt = IO::RuntimeClock::now();
        changed.notify_all();
    }
    void OnConnected(std::int32_t, const IIceCandidatePtr& local, const IIceCandidatePtr& remote) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        connectedLocal = local;
        connectedRemote = remote;
        connectedAt = IO::RuntimeClock::now();
        changed.notify_all();
    }
    void OnFailed(std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        changed.notify_all();
    }

    bool Wait(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), condition);
    }
    std::vector<IIceCandidatePtr> Candidates(std::int32_t streamId)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return candidates[streamId];
    }
    bool Connected()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<bool>(connectedLocal);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int32_t, std::vector<IIceCandidatePtr>> candidates;
    std::map<std::int32_t, bool> complete;
    IIceCandidatePtr connectedLocal;
    IIceCandidatePtr connectedRemote;
    IO::RuntimeClock::time_point connectedAt;
    // When a stream's local candidates were last reported complete.
    IO::RuntimeClock::time_point completeAt;
    bool failed = false;
};

inline IceAgentPtr MakeAgent(IO::io_service& service, IceAgentRole role, const std::vector<std::string>& addresses,
                             const IIceAgentHandlerPtr& handler,
                             std::vector<IIceCandidateGathererPtr> gatherers = {boost::make_shared<IceCandidateGathererUdpHost>()},
                             std::int32_t mode = 0)
{
    std::vector<IceLocalAddress> records;
    for (const std::string& address : addresses)
        records.push_back(MakeLocalAddress(address));
    return IceAgent::Create(service, role, IceCandidatePriorityTypePreferences::CreateForMode(mode),
                            boost::make_shared<IceBaseAddressPreferences>(), gatherers, handler,
                            boost::make_shared<FixedInterfaceManager>(records));
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
