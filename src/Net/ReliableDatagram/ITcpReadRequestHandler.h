#pragma once

#include "Net/ReliableDatagram/ITcpRequestHandler.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Where the stream channel's reads end: at most one pending read, completed from the
// receive buffer. Completions of the requests themselves are posted, never called
// inline; those from OnDataReceived and Fail run within the actor queue's work item.
// Used on the stream's actor queue only.
class ITcpReadRequestHandler : private boost::noncopyable
{
public:
    virtual ~ITcpReadRequestHandler() = default;

    void AsyncReadSome(const Utility::MutableBufferDescriptor& buffer, const TcpIOHandler& handler)
    {
        AsyncReadSomeImpl(buffer, handler);
    }
    // Subscriber of the data-received event.
    void OnDataReceived(const SequenceNumberRange& range) { OnDataReceivedImpl(range); }
    void Fail(const boost::system::error_code& error) { FailImpl(error); }

private:
    virtual void AsyncReadSomeImpl(const Utility::MutableBufferDescriptor& buffer, const TcpIOHandler& handler) = 0;
    virtual void OnDataReceivedImpl(const SequenceNumberRange& range) = 0;
    virtual void FailImpl(const boost::system::error_code& error) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
