#pragma once

#include "Net/Driftwell/IDriftwellMessageSender.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstddef>
#include <deque>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace Driftwell {

class IDriftwellEventMediator;

// The sender over a peer's stream. A stream's composed write is a series of partial
// writes, and two of them under way at once may interleave their bytes; so frames
// wait in a queue and one is written at a time. Once a write has failed the stream
// is broken: later sends fail with that error (posted) and write nothing. Made with
// boost::make_shared; used on the file's actor queue only.
class DriftwellMessageSender : public IDriftwellMessageSender,
                               public boost::enable_shared_from_this<DriftwellMessageSender>
{
public:
    DriftwellMessageSender(const std::string& peer,
                           const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream,
                           const IO::ActorQueueProxy& proxy, IDriftwellEventMediator& mediator,
                           const std::string& logCategory, const std::string& logPrefix);
    ~DriftwellMessageSender() override;

    // Frames queued or being written.
    std::size_t GetQueuedCount() const { return m_queue.size(); }

private:
    struct QueuedFrame
    {
        boost::shared_ptr<Utility::SimpleBuffer> frame;
        SendHandler handler;
    };

    void AsyncSendImpl(const ProtoBuf::Message& message, const SendHandler& handler) override;
    void WriteFront();
    void OnWritten(const boost::system::error_code& error, std::size_t bytes);

    const std::string m_peer;
    const boost::shared_ptr<IO::Channels::IManagedStreamChannel> m_stream;
    const IO::ActorQueueProxy& m_proxy;
    IDriftwellEventMediator& m_mediator;
    const std::string m_logCategory;
    const std::string m_logPrefix;
    // The front frame is being written while m_writing is set.
    std::deque<QueuedFrame> m_queue;
    bool m_writing;
    boost::system::error_code m_failure;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
