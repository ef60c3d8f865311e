#pragma once

// The owning handle through which the raw UDP transport closes its transmitter:
// destroyed while it still holds the transmitter, it closes it (Close, not Abort);
// after Release it holds nothing and closes nothing. No lock of its own.

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}

namespace Net {
namespace Sockets {
namespace Datagrams {

class ManagedDatagramTransmitter : private boost::noncopyable
{
public:
    // Made with boost::make_shared.
    explicit ManagedDatagramTransmitter(const IDatagramTransmitterPtr& transmitter);
    ~ManagedDatagramTransmitter();

    // The transmitter, which from now on this handle neither holds nor closes.
    IDatagramTransmitterPtr Release();
    bool IsHolding() const { return m_transmitter != nullptr; }

    // Only while holding.
    int GetLockLevel();
    // Nothing once released.
    void Close();
    void Abort();
    // Only while holding: receives into the size bytes that start offset bytes into
    // buffer, which the caller keeps alive until the completion has run.
    void AsyncReceiveFrom(const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::size_t offset,
                          std::size_t size, UdpEndPoint& sender, const DatagramCompletion& completion);

private:
    IDatagramTransmitterPtr m_transmitter;
};

typedef boost::shared_ptr<ManagedDatagramTransmitter> ManagedDatagramTransmitterPtr;

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
