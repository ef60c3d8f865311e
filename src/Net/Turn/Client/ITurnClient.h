#pragma once

#include "IO/IOService.h"
#include "Net/Sockets/UdpEndPoint.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunProtocolType.h"
#include "Net/Stun/StunTransportId.h"
#include "Net/Turn/Client/ITurnClientTcpAllocation.h"
#include "Net/Turn/Client/ITurnClientUdpAllocation.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

typedef boost::function<void(const boost::system::error_code&, const boost::optional<Stun::StunTransportId>& route,
                             const boost::optional<Stun::StunEndPoint>& mapped,
                             const boost::optional<Stun::StunEndPoint>& relayed)>
    TurnAllocateCompletion;

// The front of the TURN client: allocations named by the route (local endpoint,
// server endpoint) their Allocate request went on, and the operations on each.
// Operations that take a completion complete exactly once; one that names no
// suitable allocation completes, posted, with NoTransport ("stun_failure").
class ITurnClient : private boost::noncopyable
{
public:
    virtual ~ITurnClient() = default;

    virtual IO::io_service& GetIoService() = 0;
    // The level the objects built over the client lock below.
    virtual int GetLockLevel() = 0;
    // The level of what the data-connection operations (AsyncReadSome to Abort on a
    // route and peer) lock: they reach no STUN stack, so a channel over them may be
    // called under locks that rank below the client's. By default the client's.
    virtual int GetDataConnectionLockLevel() { return GetLockLevel(); }
    // The route of the allocation with that relayed endpoint (protocol included).
    virtual boost::optional<Stun::StunTransportId> FindAllocationRoute(const Stun::StunEndPoint& relayed) = 0;
    virtual void SetCredentials(const std::string& realm, const std::string& userName,
                                const std::string& password) = 0;
    // Registers the TURN methods, indications and attributes, then starts the STUN
    // client.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Allocate(const Stun::StunTransportId& route, Stun::StunProtocolType transport,
                          Stun::StunAddressFamily family, const TurnAllocateCompletion& completion) = 0;
    virtual void AllocateOnNewTransport(const Stun::StunAddress& local, const Stun::StunEndPoint& server,
                                        Stun::StunProtocolType transport, Stun::StunAddressFamily family,
                                        const TurnAllocateCompletion& completion) = 0;
    virtual void AllocateOnNewTransport(const Stun::StunEndPoint& server, Stun::StunProtocolType transport,
                                        Stun::StunAddressFamily family, const TurnAllocateCompletion& completion) = 0;
    // Removes the route's allocation and releases it on the server.
    virtual void ReleaseAllocation(const Stun::StunTransportId& route) = 0;

    virtual void CreatePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers,
                                  const TurnPlainCompletion& completion) = 0;
    virtual void RemovePermission(const Stun::StunTransportId& route, const std::vector<Stun::StunAddress>& peers) = 0;
    virtual void ChannelBind(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) = 0;
    virtual void RemoveChannelBinding(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) = 0;
    virtual void AsyncReceiveFrom(const Stun::StunTransportId& route, const Utility::MutableBufferDescriptor& buffer,
                                  UdpEndPoint& sender, const TurnTransferCompletion& completion) = 0;
    virtual void AsyncSendTo(const Stun::StunTransportId& route, const Utility::ConstBufferDescriptor& buffer,
                             const UdpEndPoint& peer, const TurnTransferCompletion& completion) = 0;
    virtual void SetConnectionAttemptHandler(const Stun::StunTransportId& route,
                                             const TurnConnectionAttemptHandler& handler) = 0;
    virtual void Connect(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                         const TurnConnectionCompletion& completion) = 0;
    virtual void AcceptConnection(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                                  std::uint32_t connectionId, const TurnConnectionCompletion& completion) = 0;
    virtual void AsyncReadSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                               const Utility::MutableBufferDescriptor& buffer,
                               const TurnTransferCompletion& completion) = 0;
    virtual void AsyncWriteSome(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                                const Utility::ConstBufferDescriptor& buffer,
                                const TurnTransferCompletion& completion) = 0;
    virtual void AsyncShutdownWrite(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer,
                                    const TurnPlainCompletion& completion) = 0;
    virtual void Close(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) = 0;
    virtual void Abort(const Stun::StunTransportId& route, const Stun::StunEndPoint& peer) = 0;
};

typedef boost::shared_ptr<ITurnClient> ITurnClientPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
