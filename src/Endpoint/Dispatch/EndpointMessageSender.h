#pragma once

#include "Endpoint/Dispatch/IEndpointMessageSender.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Tavrin {
namespace Utility {
class ISerializable;
class SimpleBuffer;
} // namespace Utility
namespace Endpoint {

class EndpointMessageHeader;
class EndpointRequestHeaderPayload;

// The frame writer: turns one edge message object into one message of the channel.
// One write at a time: a send while one is in flight is refused with EALREADY
// (posted) and dropped, so callers that send several put a queue in front. A frame
// larger than MaxEdgeFrameSize is refused with EMSGSIZE (posted) and nothing is
// written, since no reader of ours could take it. Its one write buffer starts at
// 8,192 bytes and doubles when a frame does not fit.
class EndpointMessageSender : public IEndpointMessageSender, public boost::enable_shared_from_this<EndpointMessageSender>
{
public:
    static boost::shared_ptr<EndpointMessageSender> Create(const IO::Channels::ManagedMessageChannelPtr& channel);
    ~EndpointMessageSender() override;

    IO::io_service& GetIOService() override { return m_service; }

    // The current size of the write buffer.
    std::size_t GetBufferSize() const;

private:
    explicit EndpointMessageSender(const IO::Channels::ManagedMessageChannelPtr& channel);

    void DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                       const EndpointSendCompletion& handler) override;
    void DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                               const EndpointSendCompletion& handler) override;
    void DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                      const EndpointSendCompletion& handler) override;
    void DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                     const EndpointSendCompletion& handler) override;

    // Under the mutex: refuses while a write is in flight or when the frame is too
    // large, else writes the header and the parts into the buffer and starts the
    // write. The second part is written with a 16-bit length before it when
    // lengthPrefixed; content may be null.
    // The header is filled in m_header and a request's topic and subtopic in
    // m_requestHeader, which every message reuses; the request header goes out with a
    // 16-bit length before it, the error payload without. Topic and subtopic are
    // null but for a request or notification, errorPayload but for an error;
    // content may be null.
    void Send(const EndpointAddress& from, const EndpointAddress& to, std::int32_t type, bool requiresAcknowledgement,
              const EndpointMessageId& id, const std::string* topic, const std::string* subtopic,
              const Utility::ISerializable* errorPayload, const Utility::SimpleBuffer* content,
              const EndpointSendCompletion& handler);
    void Refuse(const EndpointSendCompletion& handler, int value);
    void OnWrite(const boost::system::error_code& error, std::size_t size);

    const IO::Channels::ManagedMessageChannelPtr m_channel;
    IO::io_service& m_service;
    mutable Utility::HierarchicalMutex m_mutex;
    bool m_writing;
    EndpointSendCompletion m_pending;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    const std::unique_ptr<EndpointMessageHeader> m_header;
    const std::unique_ptr<EndpointRequestHeaderPayload> m_requestHeader;
};

typedef boost::shared_ptr<EndpointMessageSender> EndpointMessageSenderPtr;

} // namespace Endpoint
} // namespace Tavrin
