#pragma once

#include "Endpoint/Dispatch/IEndpointMessageReceiver.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <memory>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Endpoint {

class EndpointMessageHeader;
class EndpointRequestHeaderPayload;

// The frame reader: turns one message of the channel into one edge message object.
// One receive at a time (another gets EALREADY, posted); a frame that breaks the
// frame rules ends the receive with EPROTO (generic category), a frame larger than
// the MaxEdgeFrameSize receive buffer with EMSGSIZE; no further read is started until
// the next AsyncReceive. A well-formed frame whose sender claims
// EndpointAddress::Internal (the endpoint's own destination, which no message from
// the edge may claim) is refused alone: logged at Error, never handed on, and the
// same receive goes on with the next frame. The receiver never holds more than its
// one buffer.
class EndpointMessageReceiver : public IEndpointMessageReceiver,
                                public boost::enable_shared_from_this<EndpointMessageReceiver>
{
public:
    static boost::shared_ptr<EndpointMessageReceiver> Create(const IO::Channels::ManagedMessageChannelPtr& channel);
    ~EndpointMessageReceiver() override;

    IO::io_service& GetIOService() override { return m_service; }

private:
    explicit EndpointMessageReceiver(const IO::Channels::ManagedMessageChannelPtr& channel);

    void AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler) override;
    // The caller holds the mutex.
    void StartRead();
    void OnRead(const boost::system::error_code& error, std::size_t size);
    void Dispatch(std::size_t size);
    // The same receive goes on with the next frame.
    void ReadOn();
    void Fail(const boost::system::error_code& error);
    IEndpointMessageHandlerPtr TakeHandler();

    const IO::Channels::ManagedMessageChannelPtr m_channel;
    IO::io_service& m_service;
    Utility::HierarchicalMutex m_mutex;
    bool m_receiving;
    boost::weak_ptr<IEndpointMessageHandler> m_handler;
    const boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    // Every frame's header (and a request's topic record) is parsed into these,
    // which keep their records and texts from frame to frame; only Dispatch
    // touches them, one frame at a time.
    const std::unique_ptr<EndpointMessageHeader> m_header;
    const std::unique_ptr<EndpointRequestHeaderPayload> m_requestHeader;
};

typedef boost::shared_ptr<EndpointMessageReceiver> EndpointMessageReceiverPtr;

} // namespace Endpoint
} // namespace Tavrin
