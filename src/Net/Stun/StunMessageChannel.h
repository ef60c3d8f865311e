#pragma once

// The application-data side of one UDP transport towards one remote (a full route)
// as a message channel. Like StunStreamChannel it talks to no router itself: every
// operation goes, with the transport id, to the STUN client or server it holds, and
// from there through the transport manager to the transport's UDP router. A read
// returns one datagram from the id's remote (cut to the buffer, with EMSGSIZE, when
// it is larger); a write sends one datagram there; shutting writing down succeeds,
// posted, and changes nothing; Close and Abort end the whole UDP transport, for every
// route on it. NoTransport ("stun_failure") is posted when the manager holds no
// router for the id.
//
// It has no lock and no state of its own; destroying it leaves the transport
// untouched.

#include "IO/Channels/IMessageChannel.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunClientServerBase;

class StunMessageChannel : public IO::Channels::IMessageChannel
{
public:
    // Made with boost::make_shared.
    StunMessageChannel(const boost::shared_ptr<IStunClientServerBase>& owner, const StunTransportId& transportId);
    ~StunMessageChannel() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    int GetLockLevelImpl() override;
    // The UDP transport's largest datagram, or 1 when the manager holds no transport.
    std::size_t GetMaxMessageSizeImpl() override;
    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                              const IO::Channels::IOHandler& handler) override;
    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                               const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const boost::shared_ptr<IStunClientServerBase> m_owner;
    const StunTransportId m_transportId;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
