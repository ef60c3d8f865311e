/*
 * Building a peer's objects has a fixed order: receiver and sender come first, both over the same
 * stream, because the protocol takes the two as arguments. Each public call forwards unchanged to
 * a private pure virtual, so an implementation decides what is built while callers see only the
 * interfaces.
 */
#pragma once

#include "Net/Driftwell/IDriftwellMessageReceiver.h"
#include "Net/Driftwell/IDriftwellMessageSender.h"
#include "Net/Driftwell/IDriftwellProtocol.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Net {
namespace Driftwell {

// Makes the three objects that serve one peer of a file: its receiver and sender over
// the peer's stream, and its protocol over these two.
class IDriftwellProtocolFactory : private boost::noncopyable
{
public:
    virtual ~IDriftwellProtocolFactory() = default;

    // Creating the receiver is separate from its Start, which begins the receive loop, so the
    // protocol can be built before the first frame is read.
    IDriftwellMessageReceiverPtr CreateMessageReceiver(
        const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
    {
        return CreateMessageReceiverImpl(peer, stream);
    }
    // Takes the stream given to the receiver; the receiver's Stop closes that stream, which ends
    // writing as well.
    IDriftwellMessageSenderPtr CreateMessageSender(const std::string& peer,
                                                   const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
    {
        return CreateMessageSenderImpl(peer, stream);
    }
    // The peer id must match the one given for both arguments, as nothing here compares them.
    IDriftwellProtocolPtr CreateProtocol(const std::string& peer, const IDriftwellMessageReceiverPtr& receiver,
                                         const IDriftwellMessageSenderPtr& sender)
    {
        return CreateProtocolImpl(peer, receiver, sender);
    }

private:
    virtual IDriftwellMessageReceiverPtr CreateMessageReceiverImpl(
        const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) = 0;
    virtual IDriftwellMessageSenderPtr CreateMessageSenderImpl(
        const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) = 0;
    virtual IDriftwellProtocolPtr CreateProtocolImpl(const std::string& peer,
                                                     const IDriftwellMessageReceiverPtr& receiver,
                                                     const IDriftwellMessageSenderPtr& sender) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
