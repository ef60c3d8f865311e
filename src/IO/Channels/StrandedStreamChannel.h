#pragma once

// A stream channel decorator whose callers' completions run inside a boost.asio
// strand: every handler passed in is wrapped with strand.wrap before it goes to the
// inner channel, so completions never overlap any other handler of the strand. When
// the inner channel completes on a thread already inside the strand, the handler
// runs at once.
//
// It takes no lock of its own (GetLockLevel() is the inner channel's) and adds no
// error of its own. The synchronous forms complete through the strand too: never
// call them from a handler running inside the same strand. The strand must outlive
// the decorator. Destroying it neither closes nor aborts the inner channel.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/io_context_strand.hpp>

namespace Tavrin {
namespace IO {
namespace Channels {

class StrandedStreamChannel : public IStreamChannel
{
public:
    // Made with boost::make_shared.
    StrandedStreamChannel(const IStreamChannelPtr& channel, boost::asio::io_service::strand& strand);

private:
    IO::io_service& GetIOServiceImpl() override;
    IStreamChannel& GetLowestLayerImpl() override;
    const IStreamChannel& GetLowestLayerImpl() const override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IOHandler& handler) override;
    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;

    const IStreamChannelPtr m_channel;
    boost::asio::io_service::strand& m_strand;
};

} // namespace Channels
} // namespace IO
} // namespace Tavrin
