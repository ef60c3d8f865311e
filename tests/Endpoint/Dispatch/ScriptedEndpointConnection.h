#pragma once

// An edge connection driven by the test: sends are recorded in order and complete
// (posted) with sendResult, or wait for CompleteNext() when holdCompletions is set;
// a receive waits until the test delivers a message or an error (posted).

#include "Endpoint/Connection/IEndpointConnection.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/weak_ptr.hpp>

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

} // namespace Testing
} // namespace Tavrin
