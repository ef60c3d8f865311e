#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerSession.h"
#include "IO/Channels/IStreamChannel.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// The byte stream of a session with a single content: the connected transport's
// stream, passed through unchanged, tied to its session so that its owner need not
// know the session. Closing the stream ends the session with Success, aborting it
// (dropping the last managed handle does) with Aborted; shutting the sending direction
// down leaves the session alone. A close is never followed by an abort of the inner
// stream from here: the inner stream ends its own closing. Keeps the session alive. No lock and no state of its
// own; its lock level is the higher of the session's and the inner stream's. Made with
// boost::make_shared.
class PeerToPeerSoleStreamChannel : public IO::Channels::IStreamChannel,
                                    public boost::enable_shared_from_this<PeerToPeerSoleStreamChannel>
{
public:
    PeerToPeerSoleStreamChannel(const boost::shared_ptr<IPeerToPeerSession>& session,
                                const IO::Channels::IStreamChannelPtr& inner);
    ~PeerToPeerSoleStreamChannel() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const boost::shared_ptr<IPeerToPeerSession> m_session;
    const IO::Channels::IStreamChannelPtr m_inner;
    const int m_lockLevel;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
