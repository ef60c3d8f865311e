/*
 * Builds the per-peer objects of one file: a message receiver and a message sender over a stream,
 * and the protocol that works on top of them. The file-wide values are fixed in the constructor,
 * and each create method adds the peer id, the shared proxy or mediator, and a log prefix. A
 * caller makes the receiver and the sender first, since the protocol takes both.
 */
#include "Net/Driftwell/DriftwellProtocolFactory.h"

#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/DriftwellMessageReceiver.h"
#include "Net/Driftwell/DriftwellMessageSender.h"
#include "Net/Driftwell/DriftwellProtocol.h"
#include "Utility/Text/StringConversion.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

const char* const DriftwellProtocolFactory::LogCategory = "Tavrin.Net.Driftwell";

// The frame limit is worked out once here from the block length and the piece count, so receivers
// made by this factory share one limit.
DriftwellProtocolFactory::DriftwellProtocolFactory(const IO::ActorQueueProxy& proxy,
                                                   IDriftwellEventMediator& mediator, const std::wstring& fileName,
                                                   std::size_t pieceCount, std::uint64_t blockLength)
    : m_proxy(proxy)
    , m_mediator(mediator)
    , m_logCategory(LogCategory)
    , m_fileName(Utility::WideToMultiByte(fileName))
    , m_pieceCount(pieceCount)
    , m_maximumFrameLength(MaximumFrameLength(blockLength, pieceCount))
{
}

std::string DriftwellProtocolFactory::MakePrefix(const std::string& className, const std::string& peer) const
{
    // Class "DriftwellProtocol", file "a.bin" and peer "p1" give "[DriftwellProtocol a.bin p1] ".
    // The trailing space lets message text follow directly.
    return "[" + className + " " + m_fileName + " " + peer + "] ";
}

IDriftwellMessageReceiverPtr DriftwellProtocolFactory::CreateMessageReceiverImpl(
    const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
{
    // Only the receiver is given the frame limit, because it bounds what a peer may send to us.
    return boost::make_shared<DriftwellMessageReceiver>(peer, stream, m_proxy, m_mediator, m_logCategory,
                                                        MakePrefix("DriftwellMessageReceiver", peer),
                                                        m_maximumFrameLength);
}

IDriftwellMessageSenderPtr DriftwellProtocolFactory::CreateMessageSenderImpl(
    const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
{
    return boost::make_shared<DriftwellMessageSender>(peer, stream, m_proxy, m_mediator, m_logCategory,
                                                      MakePrefix("DriftwellMessageSender", peer));
}

IDriftwellProtocolPtr DriftwellProtocolFactory::CreateProtocolImpl(const std::string& peer,
                                                                   const IDriftwellMessageReceiverPtr& receiver,
                                                                   const IDriftwellMessageSenderPtr& sender)
{
    // DriftwellProtocol derives from enable_shared_from_this, so it has to be created inside a
    // shared_ptr, as make_shared does.
    return boost::make_shared<DriftwellProtocol>(peer, m_mediator, receiver, sender, m_logCategory,
                                                 MakePrefix("DriftwellProtocol", peer), m_pieceCount);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
