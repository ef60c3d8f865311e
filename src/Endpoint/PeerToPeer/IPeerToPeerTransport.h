#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "IO/IOService.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

class IPeerToPeerTransportHandler;
class IPeerToPeerTransportVisitor;

// One way of reaching the peer of a session (ICE, the edge relay, or several of them
// at once): it gathers what the peer needs to know, takes the peer's information,
// connects and then carries the session's bytes. Its owner calls it with the owner's
// own mutex held, so the transport's lock level lies below the owner's; it reports to
// its handler only after releasing its own mutex, through a transport handler queue,
// never on the stack of the call that raised the report.
class IPeerToPeerTransport : private boost::noncopyable
{
public:
    virtual ~IPeerToPeerTransport() = default;

    // The service it runs on.
    virtual IO::io_service& GetIoService() = 0;
    // The level of its mutex; owners derive theirs from it.
    virtual int GetLockLevel() = 0;
    // The name for logs.
    virtual Utility::Utf8String GetDisplayName() const = 0;

    // The name on the wire: "ICE", "Relay" or "MCC".
    Utility::Utf8String GetName() const { return GetNameImpl(); }
    // Begins gathering and connecting; every later report goes to handler. Gathering
    // complete is reported once the first information can be sent; later information
    // comes through HaveTransportInfo.
    void Start(const boost::shared_ptr<IPeerToPeerTransportHandler>& handler) { StartImpl(handler); }
    // The peer's information, in the transport's own record; Success accepts it. Bytes
    // that do not parse throw SerializationException.
    PeerToPeerTerminationReason HandleTransportInfo(Utility::ConstBufferDescriptor info)
    {
        return HandleTransportInfoImpl(info);
    }
    // The current information for the peer, serialised.
    Utility::SimpleBuffer GetTransportInfo() { return GetTransportInfoImpl(); }
    // Whether the component carries a connected path.
    bool IsConnected(int component) { return IsConnectedImpl(component); }
    // Ends gracefully.
    void Close() { CloseImpl(); }
    // Ends at once.
    void Abort() { AbortImpl(); }
    // Calls the visit operation of visitor that matches the transport's class with
    // (content, component, the transport itself).
    void Accept(int content, int component, IPeerToPeerTransportVisitor& visitor)
    {
        AcceptImpl(content, component, visitor);
    }

protected:
    virtual Utility::Utf8String GetNameImpl() const = 0;
    virtual void StartImpl(const boost::shared_ptr<IPeerToPeerTransportHandler>& handler) = 0;
    virtual PeerToPeerTerminationReason HandleTransportInfoImpl(Utility::ConstBufferDescriptor info) = 0;
    virtual Utility::SimpleBuffer GetTransportInfoImpl() = 0;
    virtual bool IsConnectedImpl(int component) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
    virtual void AcceptImpl(int content, int component, IPeerToPeerTransportVisitor& visitor) = 0;
};

typedef boost::shared_ptr<IPeerToPeerTransport> IPeerToPeerTransportPtr;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
