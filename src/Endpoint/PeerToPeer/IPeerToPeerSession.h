#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerSessionMessageHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRole.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionState.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "IO/IOService.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

class IPeerToPeerTransportVisitor;

// One peer-to-peer session between this endpoint and one peer, for one application,
// as its creator and its applications see it. Its creator owns it; the session
// registry holds it only weakly.
class IPeerToPeerSession : public IPeerToPeerSessionMessageHandler
{
public:
    // The service the session and its transports run on.
    virtual IO::io_service& GetIoService() = 0;
    // The level of the session's mutex; objects it owns derive their levels from it. A
    // caller of Start, Terminate and the handler operations may hold only mutexes of
    // higher levels.
    virtual int GetLockLevel() const = 0;
    PeerToPeerSessionRole GetRole() const { return DoGetRole(); }
    virtual PeerToPeerSessionState GetState() const = 0;

    // Starts the transports; called by the initiator's creator alone (a responder
    // starts them when it accepts the initiate request).
    void Start() { DoStart(); }
    // Ends the session and tells the peer why: "terminate:1" with the reason, unless
    // the peer ended the session or cannot be reached (PeerOffline); a responder that
    // has not accepted the peer's initiate request answers it with the reason instead.
    // Does nothing once the session has ended.
    void Terminate(PeerToPeerTerminationReason reason) { DoTerminate(reason); }

    // Whether the content's transport has a connected path for the component.
    virtual bool IsConnected(int content, int component) = 0;
    // Hands each content's transport to the visitor, content numbers counting up from
    // 1 until one has no transport; the visits run outside the session's mutex.
    virtual void Accept(IPeerToPeerTransportVisitor& visitor) = 0;

protected:
    virtual PeerToPeerSessionRole DoGetRole() const = 0;
    virtual void DoStart() = 0;
    virtual void DoTerminate(PeerToPeerTerminationReason reason) = 0;
};

typedef boost::shared_ptr<IPeerToPeerSession> IPeerToPeerSessionPtr;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
