#pragma once

#include "Net/ReliableDatagram/ITcpRequestHandler.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Where the stream channel's writes and shutdown end: a write is queued whole while
// less than the send limit is unacknowledged, otherwise it waits (uncopied, in
// order) for acknowledgements; it completes when its last byte has been sent once.
// Completion rules as for reads. Used on the stream's actor queue only.
class ITcpWriteRequestHandler : private boost::noncopyable
{
public:
    virtual ~ITcpWriteRequestHandler() = default;

    void AsyncWriteSome(const Utility::ConstBufferDescriptor& buffer, const TcpIOHandler& handler)
    {
        AsyncWriteSomeImpl(buffer, handler);
    }
    void AsyncShutdownWrite(const TcpShutdownHandler& handler) { AsyncShutdownWriteImpl(handler); }
    // The payload range of every packet sent.
    void OnDataSent(const SequenceNumberRange& range) { OnDataSentImpl(range); }
    void Fail(const boost::system::error_code& error) { FailImpl(error); }
    // After every acknowledgement applied to the send window: room may have opened.
    void OnAcknowledgement() { OnAcknowledgementImpl(); }

private:
    virtual void AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& buffer, const TcpIOHandler& handler) = 0;
    virtual void AsyncShutdownWriteImpl(const TcpShutdownHandler& handler) = 0;
    virtual void OnDataSentImpl(const SequenceNumberRange& range) = 0;
    virtual void FailImpl(const boost::system::error_code& error) = 0;
    virtual void OnAcknowledgementImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
