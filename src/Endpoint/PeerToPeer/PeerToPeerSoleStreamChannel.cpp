#include "Endpoint/PeerToPeer/PeerToPeerSoleStreamChannel.h"

#include "IO/Channels/ClosedChannelManager.h"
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
    m_inner->close();
    m_session->Terminate(PeerToPeerTerminationReason::Success);
    // The manager aborts the channel a grace period later; the session has ended by
    // then, so that second end sends nothing.
    IO::Channels::ClosedChannelManager::Instance()->AddStreamChannel(shared_from_this());
}

void PeerToPeerSoleStreamChannel::AbortImpl()
{
    m_inner->abort();
    m_session->Terminate(PeerToPeerTerminationReason::Aborted);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
