#pragma once

// Where a channel that has just been closed gracefully is parked: the manager holds
// it for a grace period (20 ms of the runtime clock), so that its closing traffic
// and the cancellations of its pending operations still find the object, and then
// aborts it and lets it go. A channel implementation hands itself in at the end of
// its own close operation.
//
// The manager's mutex is at level 0, so the add operations may be called under any
// other lock; abort() is called only after that mutex is released. Channels still
// parked at process exit are released without an abort.

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/Chrono.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace IO {
namespace Channels {

class ClosedChannelManager
    : public Utility::Singleton<ClosedChannelManager, Utility::CreationPolicyNew<ClosedChannelManager>,
                                Utility::LifetimePolicyAtExit<ClosedChannelManager>>
{
public:
    // How long a parked channel is held before it is aborted.
    static const Chrono::steady_clock::duration GracePeriod;

    ClosedChannelManager();
    ~ClosedChannelManager() override;

    // Parks the channel; it is aborted once, on an I/O thread, a grace period later.
    // Parking a channel twice aborts it twice. A failure to arm the timer raises
    // TimerException and parks nothing.
    void AddMessageChannel(const IMessageChannelPtr& channel);
    void AddStreamChannel(const IStreamChannelPtr& channel);

private:
    class Impl;
    boost::shared_ptr<Impl> m_impl;
};

} // namespace Channels
} // namespace IO
} // namespace Tavrin
