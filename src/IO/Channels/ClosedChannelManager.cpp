/*
 * Each parked channel is stored with its own timer under a fresh id. When the wait ends, OnTimer
 * uses that id to take the entry out under the mutex, then aborts the channel with the mutex
 * released. The timer's handler refers to the shared Impl weakly, so a wait does not keep Impl
 * alive.
 */
#include "IO/Channels/ClosedChannelManager.h"

#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimer.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <map>
#include <utility>

namespace Tavrin {
namespace IO {
namespace Channels {

const Chrono::steady_clock::duration ClosedChannelManager::GracePeriod = boost::chrono::milliseconds(20);

class ClosedChannelManager::Impl : public boost::enable_shared_from_this<Impl>
{
public:
    Impl()
        : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
        , m_nextId(0)
    {
    }

    void AddMessageChannel(const IMessageChannelPtr& channel) { Add(m_messageChannels, channel); }
    void AddStreamChannel(const IStreamChannelPtr& channel) { Add(m_streamChannels, channel); }

private:
    template <typename ChannelPtr>
    using Entries = std::map<std::uint64_t, std::pair<ChannelPtr, IManagedTimerPtr>>;

    template <typename ChannelPtr>
    void Add(Entries<ChannelPtr>& entries, const ChannelPtr& channel)
    {
        // Held from the arming of the timer until the entry is stored: should the wait end at once
        // on another thread, its Take blocks here and then finds the entry, instead of missing it
        // and leaving the channel parked for good.
        Threading::ScopedLock lock(m_mutex);
        std::uint64_t id = 0;
        const IManagedTimerPtr timer = CreateTimer(id);
        entries.emplace(id, std::make_pair(channel, timer));
    }

    // Call with m_mutex held, since it advances m_nextId. The id goes back to the caller as the
    // map key and is copied into the handler, so both name the same entry.
    IManagedTimerPtr CreateTimer(std::uint64_t& id)
    {
        // Both maps draw on this one counter, so an id is in at most one of them: a message
        // channel parked first gets 1, a stream channel parked next gets 2.
        id = ++m_nextId;
        const IManagedTimerPtr timer = ManagedTimer::Create(IOServiceSingleton::Instance()->GetIOService());
        timer->ExpiresFromNow(GracePeriod);
        timer->AsyncWait(
            Utility::MakeWeakMethod(this, boost::bind(&Impl::OnTimer, boost::placeholders::_1, boost::placeholders::_2, id)));
        return timer;
    }

    // Finds and erases in one locked step, so an entry is handed out once; an unknown id gives
    // null. The returned pointer keeps the channel alive after its entry is gone.
    template <typename ChannelPtr>
    ChannelPtr Take(Entries<ChannelPtr>& entries, std::uint64_t id)
    {
        Threading::ScopedLock lock(m_mutex);
        ChannelPtr channel;
        const typename Entries<ChannelPtr>::iterator found = entries.find(id);
        if (found != entries.end())
        {
            channel = found->second.first;
            entries.erase(found);
        }
        return channel;
    }

    // Runs the same for an expiry and a cancelled wait. abort() takes the channel's
    // own (higher) lock, so it is called with the manager's mutex released.
    void OnTimer(const boost::system::error_code&, std::uint64_t id)
    {
        // The id does not tell which kind of channel it belongs to, so both maps are tried; the
        // one without it yields null and is skipped.
        if (const IMessageChannelPtr channel = Take(m_messageChannels, id))
            channel->abort();
        if (const IStreamChannelPtr channel = Take(m_streamChannels, id))
            channel->abort();
    }

    Utility::HierarchicalMutex m_mutex;
    Entries<IMessageChannelPtr> m_messageChannels;
    Entries<IStreamChannelPtr> m_streamChannels;
    std::uint64_t m_nextId;
};

ClosedChannelManager::ClosedChannelManager()
    : m_impl(boost::make_shared<Impl>())
{
    // The service goes first so that it is destroyed after this manager at exit.
    IOServiceSingleton::Instance();
}

ClosedChannelManager::~ClosedChannelManager() = default;

void ClosedChannelManager::AddMessageChannel(const IMessageChannelPtr& channel)
{
    m_impl->AddMessageChannel(channel);
}

void ClosedChannelManager::AddStreamChannel(const IStreamChannelPtr& channel)
{
    m_impl->AddStreamChannel(channel);
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
