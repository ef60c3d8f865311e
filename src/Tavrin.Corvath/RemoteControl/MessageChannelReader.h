#pragma once

#include "Tavrin.Corvath/RemoteControl/RCMessageHeader.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class ManagedStreamChannel;
typedef boost::shared_ptr<ManagedStreamChannel> ManagedStreamChannelPtr;
} // namespace Channels
} // namespace IO
namespace Utility {
class SimpleBuffer;
}

namespace RemoteControl {

// Cuts the byte stream from the remote-control host into framed messages (an
// RCMessageHeader, then its payload) and hands each to a handler. One read is
// outstanding at a time, into one buffer that every message reuses: 409,600 bytes,
// grown to a message's length when a larger one comes, never shrunk. A payload above
// MaxPayloadSize is read through that buffer in pieces and dropped (an Error line
// says so), and reading goes on with the next header, so that no announced length
// can make the reader allocate more than that. Must be owned by a boost::shared_ptr;
// its completions hold it weakly and do nothing once it is gone.
class MessageChannelReader : public boost::enable_shared_from_this<MessageChannelReader>
{
public:
    // Called once per message with success, the type and a view of the payload that
    // is valid only until the handler returns; then once more with the error that
    // ended the reading (end of stream included), type 0 and an empty view. A
    // partly received payload is not delivered. Runs on the I/O thread that
    // completed the read, between two reads.
    typedef boost::function<void(const boost::system::error_code&, RCMessageHeader::RCMessageType,
                                 const Utility::ConstBufferDescriptor&)>
        MessageHandler;

    static constexpr std::size_t InitialBufferSize = 409600;
    // Lengths from this on are logged at Error as suspect, and read all the same.
    static constexpr std::size_t SuspectPayloadSize = 1048577;
    static constexpr std::size_t MaxPayloadSize = 16 * 1024 * 1024;

    // Keeps the channel; allocates nothing.
    explicit MessageChannelReader(const IO::Channels::ManagedStreamChannelPtr& channel);
    virtual ~MessageChannelReader();

    MessageChannelReader(const MessageChannelReader&) = delete;
    MessageChannelReader& operator=(const MessageChannelReader&) = delete;

    // Stores the handler and starts reading. Throws boost::bad_weak_ptr when no
    // shared pointer owns the reader.
    void Start(const MessageHandler& handler);

    // The size of the receive buffer (0 before Start).
    std::size_t GetBufferSize() const;

    // "Tavrin.Application.MessageChannelReader": Debug lines of every header read.
    static const std::string& LogCategory();

private:
    // The completions of the three reads, each an empty step that WeakMethod calls
    // on the reader, so that a completion is no larger than a weak pointer and the
    // channel's copies of it fit in boost::function without an allocation.
    struct HeaderStep;
    struct PayloadStep;
    struct DiscardStep;

    void ReadHeader();
    void OnHeader(const boost::system::error_code& error, std::size_t transferred);
    void ReadPayload();
    void OnPayload(const boost::system::error_code& error, std::size_t transferred);
    void ReadDiscarded();
    void OnDiscarded(const boost::system::error_code& error, std::size_t transferred);
    void Fail(const boost::system::error_code& error);

    IO::Channels::ManagedStreamChannelPtr m_channel;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    MessageHandler m_handler;
    std::size_t m_length;
    RCMessageHeader::RCMessageType m_type;
    // Payload bytes of a dropped message still to be read past, and how many of them
    // the read in progress asked for.
    std::size_t m_discarding;
    std::size_t m_discardPiece;
};

} // namespace RemoteControl
} // namespace Tavrin
