#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace ProtoBuf {
class Message;
}

// Writes one peer's frames. Frames reach the stream whole and in the order of the
// AsyncSend calls.
class IDriftwellMessageSender : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&)> SendHandler;

    virtual ~IDriftwellMessageSender() = default;

    // Frames the message at once (later changes to it do not travel) and writes it
    // after the frames of earlier calls. The handler (which may be empty) runs once on
    // the file's actor queue, never inside this call, with the write's result; a
    // failed write raises peer failed first and fails every frame still waiting with
    // the same error. Dropped when the sender is gone before the write ends.
    void AsyncSend(const ProtoBuf::Message& message, const SendHandler& handler) { AsyncSendImpl(message, handler); }

private:
    virtual void AsyncSendImpl(const ProtoBuf::Message& message, const SendHandler& handler) = 0;
};

typedef boost::shared_ptr<IDriftwellMessageSender> IDriftwellMessageSenderPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
