/*
 * Presents a TURN allocation as a datagram transmitter. Sends, receives and the release are posted
 * to the client's io_service, so the client does that work outside the caller's stack and the
 * locks held there. The posted handlers capture copies of the client pointer and route instead of
 * this object, so they can still run after it is destroyed.
 */
#include "Net/Turn/Client/TurnClientDatagramTransmitter.h"

#include "Net/Stun/StunFailureCode.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

TurnClientDatagramTransmitter::TurnClientDatagramTransmitter(const ITurnClientPtr& turnClient,
                                                             const Stun::StunTransportId& route)
    : m_turnClient(turnClient)
    , m_route(route)
    , m_closed(boost::make_shared<std::atomic<bool>>(false))
{
}

// Destruction posts no release; giving the allocation back takes Close or Abort.
TurnClientDatagramTransmitter::~TurnClientDatagramTransmitter() = default;

IO::io_service& TurnClientDatagramTransmitter::GetIoServiceImpl()
{
    return m_turnClient->GetIoService();
}

int TurnClientDatagramTransmitter::GetLockLevelImpl()
{
    // Not the TURN client's level: see the class comment.
    return 0;
}

// The sender is captured by reference and the buffer by descriptor, so both must outlive the
// completion.
void TurnClientDatagramTransmitter::AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer,
                                                         UdpEndPoint& sender,
                                                         const Sockets::Datagrams::DatagramCompletion& completion)
{
    boost::asio::post(m_turnClient->GetIoService(), [client = m_turnClient, route = m_route, closed = m_closed, buffer,
                                                     &sender, completion] {
        // Tested when the handler runs, not when the call is made: an operation queued before
        // Close but run after it completes with NoTransport and 0 bytes.
        if (*closed)
            return completion(make_error_code(Stun::StunFailureCode::NoTransport), 0);
        client->AsyncReceiveFrom(route, buffer, sender, completion);
    });
}

void TurnClientDatagramTransmitter::AsyncSendToImpl(const Utility::ConstBufferDescriptor& buffer,
                                                    const UdpEndPoint& destination,
                                                    const Sockets::Datagrams::DatagramCompletion& completion)
{
    boost::asio::post(m_turnClient->GetIoService(), [client = m_turnClient, route = m_route, closed = m_closed, buffer,
                                                     destination, completion] {
        if (*closed)
            return completion(make_error_code(Stun::StunFailureCode::NoTransport), 0);
        client->AsyncSendTo(route, buffer, destination, completion);
    });
}

void TurnClientDatagramTransmitter::CloseImpl()
{
    // The exchange lets one caller through, so repeated or concurrent Close and Abort calls
    // release the allocation once.
    if (m_closed->exchange(true))
        return;
    boost::asio::post(m_turnClient->GetIoService(),
                      [client = m_turnClient, route = m_route] { client->ReleaseAllocation(route); });
}

void TurnClientDatagramTransmitter::AbortImpl()
{
    CloseImpl();
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
