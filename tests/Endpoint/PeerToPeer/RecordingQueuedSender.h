/*
 * Stands in for the queued sender and keeps every outgoing message as an entry in one list,
 * without sending anything. Requests go into the list directly, and the three kinds of reply go
 * through Record. A test takes the list with Taken and plays the peer by calling the handlers
 * stored with a request. Those calls happen outside the lock, so a handler may send again at once.
 * One mutex guards the list and the request count, so sends may come from other threads.
 */
#pragma once

// A queued sender that records what a session sends, for tests that look at the
// signalling itself; the test answers requests by calling the recorded handlers.

#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Utility/Buffers/ISerializable.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class RecordingQueuedSender : public Endpoint::IQueuedEndpointMessageSender
{
public:
    // One message as it was sent. Replies leave the topics empty, the time-outs at zero and the
    // handlers default-constructed, so the handlers are of use only in a "request".
    struct Sent
    {
        std::string kind; // "request", "error", "result", "acknowledgement"
        Endpoint::EndpointAddress to;
        Endpoint::EndpointMessageId id;
        std::string topic;
        std::string subtopic;
        std::string content;
        boost::system::error_code error;
        Duration acknowledgementTimeout;
        Duration resultTimeout;
        Endpoint::EndpointErrorHandler errorHandler;
        Endpoint::EndpointResultHandler resultHandler;
    };

    // Hands over what was sent since the last call and leaves the list empty in one step under the
    // lock, so no message is lost or returned twice.
    std::vector<Sent> Taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Sent> taken;
        taken.swap(m_sent);
        return taken;
    }

    // The id the next request gets: 16 bytes of a count.
    static Endpoint::EndpointMessageId IdOf(std::uint8_t n)
    {
        // Only the last byte varies: IdOf(1) is fifteen zero bytes followed by 1. A test can
        // therefore name the id of a request before it is sent.
        std::uint8_t bytes[16] = {};
        bytes[15] = n;
        return Endpoint::EndpointMessageId(Utility::ConstBufferDescriptor(bytes, sizeof bytes), 0, sizeof bytes);
    }

private:
    // Serialises at once, so the entry holds its own bytes and does not depend on the caller's
    // record.
    static std::string Bytes(const Utility::ISerializable& content)
    {
        const Utility::SimpleBuffer buffer = Utility::SerializeToBuffer(content);
        return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
    }

    // Records the request with its error and result handlers. The acknowledgement handler is left
    // unnamed and is not kept, so a test cannot call it.
    Endpoint::EndpointMessageId AsyncSendRequestImpl(const Endpoint::EndpointAddress& to, const std::string& topic,
                                                     const std::string& subtopic, const Utility::ISerializable& content,
                                                     const Endpoint::EndpointErrorHandler& errorHandler,
                                                     const Duration& acknowledgementTimeout,
                                                     const Endpoint::EndpointAcknowledgementHandler&,
                                                     const Duration& resultTimeout,
                                                     const Endpoint::EndpointResultHandler& resultHandler) override
    {
        // Held over both the numbering and the append, so requests stand in the list in the order
        // of their ids.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted up first, so the first request gets IdOf(1). The count is eight bits wide: the
        // 256th request gets IdOf(0), and the ids repeat after that.
        const Endpoint::EndpointMessageId id = IdOf(++m_requests);
        m_sent.push_back(Sent{"request", to, id, topic, subtopic, Bytes(content), {}, acknowledgementTimeout,
                              resultTimeout, errorHandler, resultHandler});
        return id;
    }
    void AsyncSendAcknowledgementImpl(const Endpoint::EndpointAddress& to, const Endpoint::EndpointMessageId& id) override
    {
        Record("acknowledgement", to, id, std::string(), boost::system::error_code());
    }
    void AsyncSendErrorImpl(const Endpoint::EndpointAddress& to, const Endpoint::EndpointMessageId& id,
                            const boost::system::error_code& error) override
    {
        Record("error", to, id, std::string(), error);
    }
    void AsyncSendResultImpl(const Endpoint::EndpointAddress& to, const Endpoint::EndpointMessageId& id,
                             const Utility::ISerializable& content) override
    {
        Record("result", to, id, Bytes(content), boost::system::error_code());
    }

    // Takes the lock itself, so it must not be called with the mutex held; std::mutex is not
    // recursive.
    void Record(const char* kind, const Endpoint::EndpointAddress& to, const Endpoint::EndpointMessageId& id,
                const std::string& content, const boost::system::error_code& error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(Sent{kind, to, id, std::string(), std::string(), content, error, Duration(0), Duration(0),
                              Endpoint::EndpointErrorHandler(), Endpoint::EndpointResultHandler()});
    }

    std::mutex m_mutex;
    std::vector<Sent> m_sent;
    // Not reset by Taken, so ids go on counting for the life of the sender.
    std::uint8_t m_requests = 0;
};

} // namespace Testing
} // namespace Tavrin
