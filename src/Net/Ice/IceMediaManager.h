/*
 * Maps a stream id and component id to the connected component that carries its media, and answers
 * from that map whether there is one, which transport it uses and which channel reaches it.
 * Entries come in through AddConnectedComponent, and no method takes one out.
 */
#pragma once

#include "Net/Ice/IIceMediaManager.h"
#include "Net/Ice/IceConnectedMediaComponent.h"
#include "Net/Stun/IStunClient.h"

#include <map>
#include <utility>

namespace Tavrin {
namespace Net {
namespace Ice {

// No lock of its own: the agent holds its mutex around every call.
class IceMediaManager : public IIceMediaManager
{
public:
    explicit IceMediaManager(const Stun::IStunClientPtr& stunClient);

    bool IsComponentConnected(int streamId, int componentId) const override;
    bool IsMessageComponent(int streamId, int componentId) const override;
    bool IsStreamComponent(int streamId, int componentId) const override;
    // Null while the component is not connected.
    IO::Channels::IMessageChannelPtr GetMessageChannel(int streamId, int componentId) const override;
    IO::Channels::IStreamChannelPtr GetStreamChannel(int streamId, int componentId) const override;
    void AddConnectedComponent(int streamId, int componentId,
                               const Stun::StunChannelApplicationDataPtr& applicationData) override;

private:
    IceConnectedMediaComponentPtr Find(int streamId, int componentId) const;
    bool HasTransport(int streamId, int componentId, Stun::StunProtocolType protocol) const;

    // Passed to each component when it is created.
    const Stun::IStunClientPtr m_stunClient;
    // Keyed by stream id, then component id; a missing entry means not connected.
    std::map<std::pair<int, int>, IceConnectedMediaComponentPtr> m_components;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
