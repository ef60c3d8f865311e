// The edge frame reader on arbitrary bytes: the input is one channel message (the
// first byte, when there is one, chooses whether it is also parsed as each record on
// its own). Every input ends the receive in exactly one call of the handler, a
// message's content never exceeds the frame, and a frame larger than the reader's
// buffer is refused.
#include "Endpoint/Wire/EndpointErrorPayload.h"
#include "Endpoint/Wire/EndpointFrameLimits.h"
#include "Endpoint/Wire/EndpointMessageHeader.h"
#include "Endpoint/Connection/EndpointMessageReceiver.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/ManagedMessageChannel.h"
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

namespace {

using namespace Tavrin;

// Completes the one read with the fuzzer's bytes, as a message channel does.
class OneMessageChannel : public IO::Channels::IMessageChannel
{
public:
    OneMessageChannel(IO::io_service& service, const std::uint8_t* data, std::size_t size)
        : IMessageChannel("[OneMessageChannel FUZZFUZZ] "), m_service(service), m_data(data), m_size(size)
    {
    }

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    int GetLockLevelImpl() override { return 1; }
    std::size_t GetMaxMessageSizeImpl() override { return std::numeric_limits<std::size_t>::max(); }
    // The handler is posted, not called from here, so it runs inside service.run(), after this
    // call has returned. Each lambda holds its own copy of the handler.
    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        // A message of exactly the buffer's size still fits. A larger one is reported with 0 bytes
        // and nothing is copied, so no truncated frame reaches the reader.
        if (m_size > buffer.size())
            return boost::asio::post(m_service, [handler] { handler(boost::asio::error::message_size, 0); });
        std::memcpy(buffer.data(), m_data, m_size);
        const std::size_t size = m_size;
        boost::asio::post(m_service, [handler, size] { handler(boost::system::error_code(), size); });
    }
    void AsyncWriteMessageImpl(const boost::asio::const_buffer&, const IO::Channels::IOHandler& handler) override
    {
        boost::asio::post(m_service, [handler] { handler(boost::asio::error::operation_not_supported, 0); });
    }
    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        boost::asio::post(m_service, [handler] { handler(boost::system::error_code()); });
    }
    // Closing cancels nothing: a completion already posted still runs.
    void CloseImpl() override {}
    void AbortImpl() override {}

    IO::io_service& m_service;
    // Borrowed from the fuzzer's input, not copied, so the channel must not be read after
    // LLVMFuzzerTestOneInput returns.
    const std::uint8_t* m_data;
    std::size_t m_size;
};

class CountingHandler : public Endpoint::IEndpointMessageHandler
{
public:
    int calls = 0;
    // Set only by requests and results; it stays 0 for the other outcomes, which then pass the
    // size check at the end.
    std::size_t largest = 0;
    boost::system::error_code error;

private:
    void Content(const boost::shared_ptr<Utility::SimpleBuffer>& content)
    {
        // Empty content must still arrive as a buffer of size 0, never as a null pointer.
        if (!content)
            std::abort();
        largest = content->GetSize();
    }
    void HandleRequestMessageImpl(const Endpoint::EndpointRequestMessagePtr& m) override
    {
        ++calls;
        Content(m->GetContent());
    }
    void HandleAcknowledgementMessageImpl(const Endpoint::EndpointAcknowledgementMessagePtr&) override { ++calls; }
    void HandleResultMessageImpl(const Endpoint::EndpointResultMessagePtr& m) override
    {
        ++calls;
        Content(m->GetContent());
    }
    void HandleErrorMessageImpl(const Endpoint::EndpointErrorMessagePtr& m) override
    {
        ++calls;
        // A decoded error must be usable by its receiver: code 0 would read as success in an
        // error_code.
        if (m->GetCategory().empty() || m->GetCode() == 0 || m->GetDescription().empty())
            std::abort();
    }
    void HandleReceiveErrorImpl(const boost::system::error_code& e) override
    {
        ++calls;
        error = e;
    }
};

// Record needs a constructor taking a buffer, an offset and a length. Refusal by
// SerializationException is fine; a record that is accepted must also be able to compute its size.
template <typename Record>
void ParseRecord(const std::uint8_t* data, std::size_t size)
{
    try
    {
        const Record record(Utility::ConstBufferDescriptor(data, size), 0, size);
        (void)record.GetSerializedSize();
    }
    catch (const Utility::SerializationException&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // With the input 01 AA BB, each record is parsed from AA BB, while the channel below still
    // delivers all three bytes. The single byte 01 gives the records an empty range.
    if (size > 0 && (data[0] & 1) != 0)
    {
        ParseRecord<Endpoint::EndpointMessageHeader>(data + 1, size - 1);
        ParseRecord<Endpoint::EndpointRequestHeaderPayload>(data + 1, size - 1);
        ParseRecord<Endpoint::EndpointErrorPayload>(data + 1, size - 1);
    }

    // Declared before the channel and the receiver so that it is destroyed after them: the channel
    // keeps a reference to it.
    boost::asio::io_service service;
    const auto channel = boost::make_shared<OneMessageChannel>(service, data, size);
    const Endpoint::EndpointMessageReceiverPtr receiver =
        Endpoint::EndpointMessageReceiver::Create(boost::make_shared<IO::Channels::ManagedMessageChannel>(channel));
    const auto handler = boost::make_shared<CountingHandler>();
    receiver->AsyncReceive(handler);
    // Runs the posted completions until no work is left. A receive that lost its handler would
    // also end here, with calls still 0, and fail the check below.
    service.run();
    if (handler->calls != 1 || handler->largest > size)
        std::abort();
    // The check goes one way: a frame of exactly MaxEdgeFrameSize bytes is not required to fail,
    // and smaller ones may end in any single outcome.
    if (size > Endpoint::MaxEdgeFrameSize && handler->error != boost::asio::error::message_size)
        std::abort();
    return 0;
}
