#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/IStunProtocolHandler.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunTransportError.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// The encode/decode layer between the engines and the transports. Both handlers are
// set while the stacks are assembled, before any traffic, and kept weakly.
class IStunProtocol : private boost::noncopyable
{
public:
    virtual ~IStunProtocol() = default;

    virtual void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) = 0;
    virtual void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) = 0;
    // Returns at once; a transport failure comes back through the handlers.
    virtual void Send(const StunTransportId& transportId, const IStunMessagePtr& message,
                      const IStunVocabularyPtr& vocabulary) = 0;
    // One STUN packet received on a transport: the length bytes at offset in buffer,
    // which the router classified as one STUN message (a 20-byte header at least).
    // The buffer is the router's and valid for the call only: keep a copy. Called
    // from a router's posted batch on an I/O thread, with no router lock held.
    virtual void Receive(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                         std::size_t offset, std::size_t length) = 0;
    // A receive or send failure that concerns this layer's routes. The routers pass
    // scope Transport or Remote only, Remote always with a transport id.
    virtual void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint& local,
                                  const boost::optional<StunTransportId>& transportId) = 0;
};

typedef boost::shared_ptr<IStunProtocol> IStunProtocolPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
