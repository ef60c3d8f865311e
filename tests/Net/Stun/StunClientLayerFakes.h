/*
 * Stands in for the neighbours of a client layer and drives an io_context from the test's own
 * thread. The fakes store what they are given and pass nothing on, so a request that reaches one
 * stops there until the test itself answers it. Recording takes a mutex, because handlers may run
 * on another thread than the one that checks the results. A test usually wires the fakes up, pumps
 * the context with the two run helpers, then reads what was recorded.
 */
#pragma once

#include "IO/RuntimeClock.h"
#include "Net/Stun/IStunClientLayer.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunTransaction.h"

#include <boost/asio/io_context.hpp>
#include <boost/weak_ptr.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// The neighbour of a layer under test: records what reaches it from either side,
// with the runtime clock's time.
class RecordingClientLayer : public IStunClientLayer
{
public:
    struct Event
    {
        // Count compares this text exactly: "indication" is one that came up from below, "send
        // indication" one that came down from above.
        std::string what;
        StunTransactionPtr transaction;
        IO::RuntimeClock::time_point at;
        // Ok unless the event is "failed", which carries the code it was given.
        StunFailureCode code;
    };

    bool HasLowerLayer() const override { return !lowerLayer.expired(); }
    void SetLowerLayer(const IStunClientLowerLayerPtr& layer) override { lowerLayer = layer; }
    void OnIndicationReceived(const StunTransactionPtr& t) override { Record("indication", t); }
    void OnTransactionSucceeded(const StunTransactionPtr& t) override { Record("succeeded", t); }
    void OnTransactionErrorResponse(const StunTransactionPtr& t) override { Record("error response", t); }
    void OnTransactionFailed(const StunTransactionPtr& t, StunFailureCode code) override { Record("failed", t, code); }
    bool HasUpperLayer() const override { return !upperLayer.expired(); }
    void SetUpperLayer(const IStunClientUpperLayerPtr& layer) override { upperLayer = layer; }
    void SendRequest(const StunTransactionPtr& t) override { Record("request", t); }
    void SendIndication(const StunTransactionPtr& t) override { Record("send indication", t); }

    // Returns a copy made under the lock, so a test can walk it while more events arrive.
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::size_t Count(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t count = 0;
        for (const Event& e : m_events)
            count += e.what == what;
        return count;
    }

    // Weak, so the fake keeps neither neighbour alive; HasLowerLayer and HasUpperLayer turn false
    // once that neighbour is destroyed.
    boost::weak_ptr<IStunClientLowerLayer> lowerLayer;
    boost::weak_ptr<IStunClientUpperLayer> upperLayer;

private:
    void Record(const char* what, const StunTransactionPtr& t, StunFailureCode code = StunFailureCode::Ok)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stores the pointer, not a snapshot: later changes to the transaction show in events
        // already recorded.
        m_events.push_back(Event{what, t, IO::RuntimeClock::now(), code});
    }

    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Records what the client side sends.
class RecordingProtocol : public IStunProtocol
{
public:
    void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr&) override { server = handler; }
    void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr&) override { client = handler; }
    void Send(const StunTransportId& id, const IStunMessagePtr& message, const IStunVocabularyPtr&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(std::make_pair(id, message));
    }
    void Receive(const StunTransportId&, const Tavrin::Utility::ConstBufferDescriptor&, std::size_t, std::size_t) override {}
    void OnTransportError(const StunTransportErrorPtr&, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
    }

    // Guards sent, which has no locking accessor: a reader must take it while another thread may
    // still send.
    std::mutex mutex;
    std::vector<std::pair<StunTransportId, IStunMessagePtr>> sent;
    boost::weak_ptr<IStunProtocolHandler> server;
    boost::weak_ptr<IStunProtocolHandler> client;
};

// Runs handlers on the calling thread until done() holds, for at most about five
// seconds of real time.
inline bool RunUntil(boost::asio::io_context& service, const std::function<bool()>& done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
    {
        // A context that ran out of work stays stopped, and run_for would then return at once
        // without running newly posted handlers.
        service.restart();
        service.run_for(std::chrono::milliseconds(5));
    }
    // Asked once more, so that what the last round achieved still counts.
    return done();
}

// Runs whatever becomes due within a short real time, to show that nothing does.
inline void RunBriefly(boost::asio::io_context& service)
{
    service.restart();
    // Returns sooner if no work is left.
    service.run_for(std::chrono::milliseconds(20));
}

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
