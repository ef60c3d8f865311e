#pragma once

#include "Net/ReliableDatagram/SequenceNumberRange.h"

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The retransmission timer of one stream. Used on the stream's actor queue only.
class ITcpRetransmitMonitor : private boost::noncopyable
{
public:
    virtual ~ITcpRetransmitMonitor() = default;

    // Every packet sent with payload.
    void OnDataSent(const SequenceNumberRange& range) { OnDataSentImpl(range); }
    // Every received non-zero acknowledgement, before the data sender sees it.
    void OnAcknowledgement(std::uint64_t acknowledgement) { OnAcknowledgementImpl(acknowledgement); }
    void Stop() { StopImpl(); }

private:
    virtual void OnDataSentImpl(const SequenceNumberRange& range) = 0;
    virtual void OnAcknowledgementImpl(std::uint64_t acknowledgement) = 0;
    virtual void StopImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
