#pragma once

// The completion handed to IDatagramTransmitter::AsyncReceiveFrom on behalf of a
// receiver of class T. It keeps what the receive writes into alive (the buffer, the
// sender endpoint) and the transmitter too, but holds the receiver weakly: once the
// receiver is gone the completion calls nothing and lets all of it go.

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}

namespace Net {
namespace Sockets {
namespace Datagrams {

template <typename T>
class WeakDatagramReceiveHandler
{
public:
    typedef boost::function<void(const boost::shared_ptr<T>&, const boost::system::error_code&, std::size_t)>
        Completion;

    WeakDatagramReceiveHandler(const IDatagramTransmitterPtr& transmitter,
                               const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                               const boost::shared_ptr<UdpEndPoint>& sender, const boost::shared_ptr<T>& receiver,
                               const Completion& completion)
        : m_transmitter(transmitter), m_buffer(buffer), m_sender(sender), m_receiver(receiver), m_completion(completion)
    {
    }

    void operator()(const boost::system::error_code& error, std::size_t bytes) const
    {
        if (const boost::shared_ptr<T> receiver = m_receiver.lock())
            m_completion(receiver, error, bytes);
    }

private:
    IDatagramTransmitterPtr m_transmitter;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    boost::shared_ptr<UdpEndPoint> m_sender;
    boost::weak_ptr<T> m_receiver;
    Completion m_completion;
};

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
