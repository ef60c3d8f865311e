// The edge's incoming traffic end to end on arbitrary bytes: the frame reader of one
// edge connection, the incoming-message processor, the handler registry with one
// request handler, and the transaction manager with two requests waiting for their
// answers, whose errors go through the error translator. The input is a sequence of
// channel messages, each [u16 big-endian length][bytes] (a short last one takes what
// is left); then the channel ends. Every message is read exactly once, receiving
// goes on past every broken frame and past the end, and what the processor answers
// is at most an acknowledgement and an error per message.
#include "Endpoint/Connection/EndpointConnection.h"
#include "Endpoint/Dispatch/EndpointIncomingMessageProcessor.h"
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"
#include "Endpoint/Dispatch/EndpointTransactionManager.h"
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "IO/Channels/IMessageChannel.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace Tavrin;

// Reads the messages in order, then the end of the stream once; a read after that
// stays pending. Writes complete at once and are counted.
class ScriptedMessageChannel : public IO::Channels::IMessageChannel
{
public:
    ScriptedMessageChannel(IO::io_service& service, std::vector<std::string> messages)
        : IMessageChannel("[ScriptedMessageChannel FUZZFUZZ] "), m_service(service), m_messages(std::move(messages))
    {
    }

    std::size_t reads = 0;
    std::size_t writes = 0;

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return 1; }
    std::size_t GetMaxMessageSizeImpl() override { return std::numeric_limits<std::size_t>::max(); }
    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        const std::size_t index = reads++;
        if (index > m_messages.size())
            return;
        if (index == m_messages.size())
            return boost::asio::post(m_service, [handler] { handler(boost::asio::error::eof, 0); });
        const std::string& message = m_messages[index];
        if (message.size() > buffer.size())
            return boost::asio::post(m_service, [handler] { handler(boost::asio::error::message_size, 0); });
        if (!message.empty())
            std::memcpy(buffer.data(), message.data(), message.size());
        const std::size_t size = message.size();
        boost::asio::post(m_service, [handler, size] { handler(boost::system::error_code(), size); });
    }
    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        ++writes;
        const std::size_t size = buffer.size();
        boost::asio::post(m_service, [handler, size] { handler(boost::system::error_code(), size); });
    }
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        boost::asio::post(m_service, [handler] { handler(boost::system::error_code()); });
    }
    void CloseImpl() override {}
    void AbortImpl() override {}

    IO::io_service& m_service;
    const std::vector<std::string> m_messages;
};

std::vector<std::string> SplitMessages(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < size)
    {
        std::size_t length = data[at];
        if (at + 1 < size)
            length = (length << 8) | data[at + 1];
        at += 2;
        if (at >= size)
            break;
        length = std::min(length, size - at);
        messages.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return messages;
}

Endpoint::EndpointMessageId FixedId(std::uint8_t fill)
{
    std::uint8_t bytes[16];
    std::memset(bytes, fill, sizeof bytes);
    return Endpoint::EndpointMessageId(Utility::ConstBufferDescriptor(bytes, sizeof bytes), 0, sizeof bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Tavrin::Endpoint;
    const std::vector<std::string> messages = SplitMessages(data, size);

    boost::asio::io_service service;
    const auto channel = boost::make_shared<ScriptedMessageChannel>(service, messages);
    const EndpointConnectionPtr connection = EndpointConnection::Create(channel);
    const auto mediator = boost::make_shared<EndpointEventMediator>(service);
    const auto ours = OurEndpointAddressManager::Create(
        mediator, EndpointNetworkConfiguration{EndpointAddressType::Static, "agent-1", "", {}, false});
    const auto registry = boost::make_shared<EndpointMessageHandlerRegistry>(ours);
    const EndpointTransactionManagerPtr transactions = EndpointTransactionManager::Create(
        service, EndpointMessageSenderQueued::Create(connection), mediator, ours, registry);
    const auto processor = EndpointIncomingMessageProcessor::Create(connection, transactions, registry);

    // A handler that refuses content starting with 'x' as unreadable, so that both of
    // the processor's answers to a failed handler are reached.
    const auto owner = boost::make_shared<int>(0);
    registry->SetRequestHandler(
        "t", "s",
        EndpointRequestHandler(owner, [](const EndpointAddress&, const EndpointMessageId&, const std::string&,
                                         const std::string&, const boost::shared_ptr<Utility::SimpleBuffer>& content) {
            if (content && content->GetSize() > 0 && content->GetData()[0] == 'x')
                throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
        }));
    // Two requests whose answers the input may carry, from the peer they went to or
    // from the edge itself (System). No time-outs: the run ends when the input does.
    const Utility::SerializableBuffer empty{Utility::ConstBufferDescriptor()};
    const auto ignoreError = EndpointErrorHandler(
        owner, [](const EndpointAddress&, const EndpointMessageId&, const boost::system::error_code& error) {
            (void)error.message();
        });
    const auto ignoreAcknowledgement =
        EndpointAcknowledgementHandler(owner, [](const EndpointAddress&, const EndpointMessageId&) {});
    const auto ignoreResult = EndpointResultHandler(
        owner, [](const EndpointAddress&, const EndpointMessageId&, const boost::shared_ptr<Utility::SimpleBuffer>&) {});
    for (std::uint8_t fill : {0x00, 0x01})
        transactions->AsyncSendRequestExpectingAcknowledgementAndResult(
            EndpointAddress(EndpointAddressType::Static, "peer"), FixedId(fill), "t", "s", empty, EndpointSendHandler(),
            ignoreError, ITransactionalEndpointMessageSender::Duration::zero(), ignoreAcknowledgement,
            ITransactionalEndpointMessageSender::Duration::zero(), ignoreResult);

    processor->Start();
    service.run();
    const std::size_t requestsSent = 2;
    // One read per message, one for the end of the stream, and the one left pending.
    if (channel->reads != messages.size() + 2)
        std::abort();
    if (channel->writes > requestsSent + 2 * messages.size())
        std::abort();
    processor->Stop();
    return 0;
}
