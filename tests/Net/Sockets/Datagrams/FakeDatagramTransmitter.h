#pragma once

// A datagram transmitter that a test drives by hand: it keeps every receive and send
// it is given, and the test completes them, with the sender, the bytes and the
// error it chooses, on the transmitter's I/O service.

#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {
namespace Testing {

class FakeDatagramTransmitter : public IDatagramTransmitter
{
public:
    struct Receive
    {
        Utility::MutableBufferDescriptor buffer;
        UdpEndPoint* sender;
        DatagramCompletion completion;
    };
    struct Send
    {
        std::string bytes;
        UdpEndPoint destination;
        DatagramCompletion completion;
    };

    explicit FakeDatagramTransmitter(boost::asio::io_context& service, int lockLevel = 0)
        : m_service(service), m_lockLevel(lockLevel)
    {
    }

    // Writes the sender and the bytes of the oldest receive (when it wrote nothing
    // the sender stays as it is) and posts its completion.
    void CompleteReceive(const UdpEndPoint* sender, const std::string& bytes,
                         const boost::system::error_code& error = boost::system::error_code())
    {
        Receive receive = receives.front();
        receives.erase(receives.begin());
        if (sender != nullptr)
            *receive.sender = *sender;
        const std::size_t n = std::min(bytes.size(), receive.buffer.size);
        std::memcpy(receive.buffer.data, bytes.data(), n);
        boost::asio::post(m_service, boost::bind(receive.completion, error, n));
    }
    void CompleteSend(const boost::system::error_code& error, std::size_t bytes)
    {
        Send send = sends.front();
        sends.erase(sends.begin());
        boost::asio::post(m_service, boost::bind(send.completion, error, bytes));
    }

    std::vector<Receive> receives;
    std::vector<Send> sends;
    int closes = 0;
    int aborts = 0;

private:
    IO::io_service& GetIoServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return m_lockLevel; }
    void AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                              const DatagramCompletion& completion) override
    {
        receives.push_back(Receive{buffer, &sender, completion});
    }
    void AsyncSendToImpl(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                         const DatagramCompletion& completion) override
    {
        sends.push_back(Send{std::string(reinterpret_cast<const char*>(buffer.data), buffer.size), destination,
                             completion});
    }
    void CloseImpl() override { ++closes; }
    void AbortImpl() override { ++aborts; }

    boost::asio::io_context& m_service;
    int m_lockLevel;
};

} // namespace Testing
} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
