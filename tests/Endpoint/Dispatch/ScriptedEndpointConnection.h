#pragma once

// An edge connection driven by the test: sends are recorded in order and complete
// (posted) with sendResult, or wait for CompleteNext() when holdCompletions is set;
// a receive waits until the test delivers a message or an error (posted). And the
// fixture that puts the dispatch's transaction manager over one such connection.

#include "Endpoint/Connection/IEndpointConnection.h"
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/EndpointTransactionManager.h"
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/ServiceDriving.h"
#include "Support/ManualClock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class ScriptedEndpointConnection : public Endpoint::IEndpointConnection
{
public:
    struct Sent
    {
        std::string kind; // "request", "acknowledgement", "result", "error"
        Endpoint::EndpointAddress to;
        Endpoint::EndpointMessageId id;
        Endpoint::EndpointRequestMessagePtr request;
        Endpoint::EndpointErrorMessagePtr error;
    };

    explicit ScriptedEndpointConnection(IO::io_service& service) : m_service(service) {}

    IO::io_service& GetIOService() override { return m_service; }

    std::vector<Sent> sent;
    boost::system::error_code sendResult;
    bool holdCompletions = false;
    int receives = 0;

    bool HasPendingReceive() const { return !m_handler.expired(); }
    std::size_t HeldCompletions() const { return m_held.size(); }

    void CompleteNext(const boost::system::error_code& error = boost::system::error_code())
    {
        if (m_held.empty())
            throw std::logic_error("no send held");
        const Endpoint::EndpointSendCompletion completion = m_held.front();
        m_held.pop_front();
        boost::asio::post(m_service, [completion, error] { completion(error); });
    }

    template <typename Message>
    void Deliver(const boost::shared_ptr<Message>& message)
    {
        const Endpoint::IEndpointMessageHandlerPtr handler = Take();
        boost::asio::post(m_service, [handler, message] { Dispatch(*handler, message); });
    }

    void DeliverError(const boost::system::error_code& error)
    {
        const Endpoint::IEndpointMessageHandlerPtr handler = Take();
        boost::asio::post(m_service, [handler, error] { handler->HandleReceiveError(error); });
    }

private:
    static void Dispatch(Endpoint::IEndpointMessageHandler& h, const Endpoint::EndpointRequestMessagePtr& m)
    {
        h.HandleRequestMessage(m);
    }
    static void Dispatch(Endpoint::IEndpointMessageHandler& h, const Endpoint::EndpointAcknowledgementMessagePtr& m)
    {
        h.HandleAcknowledgementMessage(m);
    }
    static void Dispatch(Endpoint::IEndpointMessageHandler& h, const Endpoint::EndpointResultMessagePtr& m)
    {
        h.HandleResultMessage(m);
    }
    static void Dispatch(Endpoint::IEndpointMessageHandler& h, const Endpoint::EndpointErrorMessagePtr& m)
    {
        h.HandleErrorMessage(m);
    }

    Endpoint::IEndpointMessageHandlerPtr Take()
    {
        const Endpoint::IEndpointMessageHandlerPtr handler = m_handler.lock();
        if (!handler)
            throw std::logic_error("no receive pending");
        m_handler.reset();
        return handler;
    }

    void AsyncReceiveImpl(const Endpoint::IEndpointMessageHandlerPtr& handler) override
    {
        ++receives;
        if (HasPendingReceive())
            throw std::logic_error("second receive while one is pending");
        m_handler = handler;
    }
    void AsyncShutdownImpl(const IO::Channels::SimpleHandler&) override {}
    void CloseImpl() override {}
    void AbortImpl() override {}

    void Record(Sent entry, const Endpoint::EndpointSendCompletion& handler)
    {
        sent.push_back(entry);
        if (holdCompletions)
            return m_held.push_back(handler);
        const boost::system::error_code result = sendResult;
        boost::asio::post(m_service, [handler, result] { handler(result); });
    }

    void DoAsyncSendRequestMessageImpl(const Endpoint::EndpointRequestMessagePtr& m,
                                       const Endpoint::EndpointSendCompletion& handler) override
    {
        Record(Sent{"request", m->GetTo(), m->GetId(), m, nullptr}, handler);
    }
    void DoAsyncSendAcknowledgementMessageImpl(const Endpoint::EndpointAcknowledgementMessagePtr& m,
                                               const Endpoint::EndpointSendCompletion& handler) override
    {
        Record(Sent{"acknowledgement", m->GetTo(), m->GetId(), nullptr, nullptr}, handler);
    }
    void DoAsyncSendResultMessageImpl(const Endpoint::EndpointResultMessagePtr& m,
                                      const Endpoint::EndpointSendCompletion& handler) override
    {
        Record(Sent{"result", m->GetTo(), m->GetId(), nullptr, nullptr}, handler);
    }
    void DoAsyncSendErrorMessageImpl(const Endpoint::EndpointErrorMessagePtr& m,
                                     const Endpoint::EndpointSendCompletion& handler) override
    {
        Record(Sent{"error", m->GetTo(), m->GetId(), nullptr, m}, handler);
    }

    IO::io_service& m_service;
    boost::weak_ptr<Endpoint::IEndpointMessageHandler> m_handler;
    std::deque<Endpoint::EndpointSendCompletion> m_held;
};

// The transaction manager, with its event mediator, our address (of the given type)
// and handler registry, over a scripted connection, on one I/O service that the test
// drives on its own thread, with the runtime clock in the test's hand.
class ScriptedConnectionFixture : public ::testing::Test
{
protected:
    explicit ScriptedConnectionFixture(Endpoint::EndpointAddressType ourType)
        : start(IO::RuntimeClock::now())
        , connection(boost::make_shared<ScriptedEndpointConnection>(service))
        , mediator(boost::make_shared<Endpoint::EndpointEventMediator>(service))
        , ours(Endpoint::OurEndpointAddressManager::Create(
              mediator, Endpoint::EndpointNetworkConfiguration{ourType, "agent-1", "", {}, false}))
        , registry(boost::make_shared<Endpoint::EndpointMessageHandlerRegistry>(ours))
        , manager(Endpoint::EndpointTransactionManager::Create(service, connection, mediator, ours, registry))
        , owner(boost::make_shared<int>(0))
    {
    }

    ~ScriptedConnectionFixture() override { Finish(); }

    // Lets the manager go, completes the held sends and runs all that is left. A
    // derived fixture whose handlers record into its own members calls it from its
    // destructor, while they are still there.
    void Finish()
    {
        manager.reset();
        while (connection->HeldCompletions() > 0)
            connection->CompleteNext();
        Drain();
    }

    void Drain() { DrainService(service); }

    template <typename Predicate>
    void RunUntil(Predicate predicate)
    {
        RunServiceUntil(service, predicate);
    }

    ManualClock clock;
    const IO::RuntimeClock::time_point start;
    boost::asio::io_service service;
    boost::shared_ptr<ScriptedEndpointConnection> connection;
    boost::shared_ptr<Endpoint::EndpointEventMediator> mediator;
    boost::shared_ptr<Endpoint::OurEndpointAddressManager> ours;
    boost::shared_ptr<Endpoint::EndpointMessageHandlerRegistry> registry;
    Endpoint::EndpointTransactionManagerPtr manager;
    // The owner that the tests' handlers are bound to weakly.
    boost::shared_ptr<int> owner;
};

} // namespace Testing
} // namespace Tavrin
