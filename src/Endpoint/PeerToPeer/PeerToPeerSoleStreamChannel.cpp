#include "Endpoint/PeerToPeer/PeerToPeerSoleStreamChannel.h"

#include "Utility/Logging/LogPrefix.h"

#include <algorithm>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerSoleStreamChannel::PeerToPeerSoleStreamChannel(const boost::shared_ptr<IPeerToPeerSession>& session,
                                                         const IO::Channels::IStreamChannelPtr& inner)
    : IStreamChannel(Utility::MakeObjectLogPrefix("PeerToPeerSoleStreamChannel"))
    , m_session(session)
    , m_inner(inner)
    , m_lockLevel(std::max(session->GetLockLevel(), inner->GetLockLevel()))
{
}

PeerToPeerSoleStreamChannel::~PeerToPeerSoleStreamChannel() = default;

IO::io_service& PeerToPeerSoleStreamChannel::GetIOServiceImpl()
{
    return m_inner->get_io_service();
}

IO::Channels::IStreamChannel& PeerToPeerSoleStreamChannel::GetLowestLayerImpl()
{
    return m_inner->lowest_layer();
}

const IO::Channels::IStreamChannel& PeerToPeerSoleStreamChannel::GetLowestLayerImpl() const
{
    return static_cast<const IStreamChannel&>(*m_inner).lowest_layer();
}

int PeerToPeerSoleStreamChannel::GetLockLevelImpl()
{
    return m_lockLevel;
}

void PeerToPeerSoleStreamChannel::AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer,
                                                    const IO::Channels::IOHandler& handler)
{
    m_inner->async_read_some(buffer, handler);
}

void PeerToPeerSoleStreamChannel::AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer,
                                                     const IO::Channels::IOHandler& handler)
{
    m_inner->async_write_some(buffer, handler);
}

void PeerToPeerSoleStreamChannel::AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler)
{
    m_inner->async_shutdown_write(handler);
}

void PeerToPeerSoleStreamChannel::CloseImpl()
{
    // The inner channel sees its own closing traffic through (the multiple-
    // connection channel may still owe the peer its last acknowledgement then): an
    // abort from here after a grace period would cut that off, and the peer's
    // shut-down with it.
    m_inner->close();
    m_session->Terminate(PeerToPeerTerminationReason::Success);
}

void PeerToPeerSoleStreamChannel::AbortImpl()
{
    m_inner->abort();
    m_session->Terminate(PeerToPeerTerminationReason::Aborted);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
