#pragma once

// The application-data side of one STUN TCP transport as a stream channel. It talks
// to no router itself: every operation goes, with the transport id, to the STUN
// client or server that it holds (strongly, for its whole life), whose transport
// manager passes it to the transport's TCP router. So reads return the transport's
// application bytes in order (operation-aborted when application data is disabled
// while one waits, the cause of the transport's receive failure once there was one);
// writes are queued with the STUN messages of the transport (over the raw TCP
// transport every write fails with TransportSendFailed); Close and Abort end the
// whole transport, its STUN traffic included. NoTransport ("stun_failure") is
// posted when the manager holds no router for the id.
//
// It has no lock and no state of its own. Destroying it leaves the transport
// untouched; wrapped in a managed handle, its destruction aborts the transport.

#include "IO/Channels/IStreamChannel.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunClientServerBase;

class StunStreamChannel : public IO::Channels::IStreamChannel
{
public:
    // Made with boost::make_shared.
    StunStreamChannel(const boost::shared_ptr<IStunClientServerBase>& owner, const StunTransportId& transportId);
    ~StunStreamChannel() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    // The STUN client's or server's level.
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const boost::shared_ptr<IStunClientServerBase> m_owner;
    const StunTransportId m_transportId;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
