#pragma once

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "Net/Stun/StunChannelApplicationData.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The connected components of an agent, by (stream id, component id). The agent
// calls it under its own mutex.
class IIceMediaManager : private boost::noncopyable
{
public:
    virtual ~IIceMediaManager() = default;

    virtual bool IsComponentConnected(int streamId, int componentId) const = 0;
    // Connected over UDP: one datagram per message.
    virtual bool IsMessageComponent(int streamId, int componentId) const = 0;
    // Connected over TCP: a byte stream.
    virtual bool IsStreamComponent(int streamId, int componentId) const = 0;
    // Empty for a component that is not connected.
    virtual IO::Channels::IMessageChannelPtr GetMessageChannel(int streamId, int componentId) const = 0;
    virtual IO::Channels::IStreamChannelPtr GetStreamChannel(int streamId, int componentId) const = 0;
    // Replaces (and releases) a component added before under the same ids.
    virtual void AddConnectedComponent(int streamId, int componentId,
                                       const Stun::StunChannelApplicationDataPtr& applicationData) = 0;
};

typedef boost::shared_ptr<IIceMediaManager> IIceMediaManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
