#pragma once

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/IOService.h"
#include "Net/Ice/IIceCandidate.h"
#include "Net/Ice/IceAgentState.h"
#include "Utility/Text/StringTypes.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// One ICE negotiation, as its owner (the peer-to-peer ICE transport) drives it: add
// the stream, Start, exchange credentials and candidates, StartChecks, take the
// connected component's channel, Stop. Results come through IIceAgentHandler.
class IIceAgent : private boost::noncopyable
{
public:
    virtual ~IIceAgent() = default;

    virtual IO::io_service& GetIoService() = 0;
    // The owner gives its own mutex this level plus one.
    virtual int GetLockLevel() const = 0;
    virtual IceAgentState GetState() = 0;
    virtual const Utility::Utf8String& GetLocalUserName() const = 0;
    virtual const Utility::Utf8String& GetLocalPassword() const = 0;
    virtual void SetRemoteCredentials(const Utility::Utf8String& userFragment, const Utility::Utf8String& password) = 0;
    virtual void SetTurnCredentials(const Utility::Utf8String& realm, const Utility::Utf8String& userName,
                                    const Utility::Utf8String& password) = 0;
    virtual bool HasMediaStream(int streamId) = 0;
    virtual bool HasComponent(int streamId, int componentId) = 0;
    virtual void AddMediaStream(int streamId, int componentCount) = 0;
    virtual void Start() = 0;
    virtual void StartChecks() = 0;
    // Ends the negotiation for good: closes every socket and connect in flight and
    // cancels every timer at once. Start, StartChecks and the peer's candidates do
    // nothing afterwards.
    virtual void Stop() = 0;
    virtual void AddRemoteCandidates(int streamId, const std::vector<IIceCandidatePtr>& candidates) = 0;
    virtual void SetRemoteCandidatesComplete(int streamId) = 0;
    virtual bool IsComponentConnected(int streamId, int componentId) = 0;
    virtual bool IsMessageComponent(int streamId, int componentId) = 0;
    virtual bool IsStreamComponent(int streamId, int componentId) = 0;
    virtual IO::Channels::IMessageChannelPtr GetMessageChannel(int streamId, int componentId) = 0;
    virtual IO::Channels::IStreamChannelPtr GetStreamChannel(int streamId, int componentId) = 0;
};

typedef boost::shared_ptr<IIceAgent> IIceAgentPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
