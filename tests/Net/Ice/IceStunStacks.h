#pragma once

// The two ICE STUN stacks as the agent assembles them, over protocols that record
// what is sent: a client whose requests pass the response checker, the short-term
// authenticator and the fingerprinter above an owner-paced retransmitter, and a
// server that receives through the fingerprinter, the short-term authenticator and
// the unknown-attribute handler. Binding is registered with short-term credentials
// (value 1) on both, and both know the four ICE attributes. The server's Binding
// handler records each request it is given and answers with a bare success.

#include "Net/Stun/FakeStunTransportManager.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunShortTermCredentialsManager.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunClient.h"
#include "Net/Stun/StunClientFingerprinter.h"
#include "Net/Stun/StunClientRequestRetransmitter.h"
#include "Net/Stun/StunClientResponseChecker.h"
#include "Net/Stun/StunClientShortTermAuthenticator.h"
#include "Net/Stun/StunClientTransactionManager.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Stun/StunServer.h"
#include "Net/Stun/StunServerFingerprinter.h"
#include "Net/Stun/StunServerShortTermAuthenticator.h"
#include "Net/Stun/StunServerTransactionManager.h"
#include "Net/Stun/StunServerUnknownAttributeHandler.h"
#include "Net/Stun/StunVocabulary.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// Runs real client and server STUN layers with no network below them: what a stack sends lands in
// a vector inside its protocol object, and a test reads it from there. On the client side a
// request enters through SendRequest, leaves by way of work on the io_service and is then picked
// from the record. On the server side a message is handed straight to the transaction manager and
// the answer is picked from the same kind of record. Both stacks register Binding and the
// attributes before Start and call Stop when destroyed. The client stack keeps a reference to its
// io_service, which must outlive it.
class RecordingIceProtocol : public Stun::IStunProtocol
{
public:
    void SetServerHandler(const Stun::IStunProtocolHandlerPtr& handler, const Stun::IStunVocabularyPtr&) override
    {
        server = handler;
    }
    void SetClientHandler(const Stun::IStunProtocolHandlerPtr& handler, const Stun::IStunVocabularyPtr&) override
    {
        client = handler;
    }
    void Send(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& message,
              const Stun::IStunVocabularyPtr&) override
    {
        // Take and TakeLast empty the vector under the same mutex, so a send from another thread
        // cannot land in the middle of that.
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps the message object, not serialized bytes: a test looks at the attributes as the
        // layers above left them.
        sent.emplace_back(transportId, message);
    }
    void Receive(const Stun::StunTransportId&, const Utility::ConstBufferDescriptor&, std::size_t,
                 std::size_t) override
    {
    }
    void OnTransportError(const Stun::StunTransportErrorPtr&, const Stun::StunEndPoint&,
                          const boost::optional<Stun::StunTransportId>&) override
    {
    }

    // Swaps the record with an empty vector, so the caller gets the transport ids with their
    // messages in sending order and the next send starts from nothing.
    std::vector<std::pair<Stun::StunTransportId, Stun::IStunMessagePtr>> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::pair<Stun::StunTransportId, Stun::IStunMessagePtr>> taken;
        taken.swap(sent);
        return taken;
    }

    // The last message sent, or null; forgets every one sent, keeping the room.
    Stun::IStunMessagePtr TakeLast()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Stun::IStunMessagePtr last = sent.empty() ? Stun::IStunMessagePtr() : sent.back().second;
        sent.clear();
        return last;
    }

    std::mutex mutex;
    std::vector<std::pair<Stun::StunTransportId, Stun::IStunMessagePtr>> sent;
    // Weak, so that noting a handler does not keep it alive; whoever uses it has to lock the
    // pointer and expect null once the stack is gone.
    boost::weak_ptr<Stun::IStunProtocolHandler> server;
    boost::weak_ptr<Stun::IStunProtocolHandler> client;
};

// A template because the client and the server are separate types that share just the AddAttribute
// call needed here.
template <typename Registrar>
void AddIceAttributes(Registrar& registrar)
{
    registrar.AddAttribute(boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerPriority>>());
    registrar.AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerUseCandidate>>());
    registrar.AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerIceControlled>>());
    registrar.AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerIceControlling>>());
}

struct IceClientStack
{
    // Initializers run in the order the members are declared: manager takes protocol and
    // vocabulary, so those two have to stay declared ahead of it.
    IceClientStack(IO::io_service& service, const Stun::IStunShortTermCredentialsManagerPtr& credentials)
        : service(service), vocabulary(boost::make_shared<Stun::StunVocabulary>()), protocol(boost::make_shared<RecordingIceProtocol>()),
          manager(boost::make_shared<Stun::StunClientTransactionManager>(protocol, vocabulary)),
          retransmitter(boost::make_shared<Stun::StunClientRequestRetransmitter>(service, true))
    {
        // Listed from the transport upwards, so a request walks the vector backwards. Integrity
        // has to be added before the fingerprint, because FINGERPRINT must be the last attribute
        // of a message and covers what precedes it.
        const std::vector<Stun::IStunClientLayerPtr> layers{
            retransmitter, boost::make_shared<Stun::StunClientFingerprinter>(vocabulary),
            boost::make_shared<Stun::StunClientShortTermAuthenticator>(credentials, vocabulary),
            boost::make_shared<Stun::StunClientResponseChecker>(vocabulary)};
        // The transaction manager fills two of the parameters, and the retransmitter that is
        // already the lowest layer is passed once more by itself. They have to be the same
        // objects, or the client would work with other state than its layers.
        client = boost::make_shared<Stun::StunClient>(
            layers, manager, retransmitter, manager, protocol, boost::make_shared<Stun::Testing::FakeStunTransportManager>(),
            boost::make_shared<Stun::Testing::FakeStunTransportProtocolFactory>(service), vocabulary);
        client->AddRequestMethod(Stun::StunMessageMethod::Binding, 1);
        AddIceAttributes(*client);
        client->Start();
    }
    // The body runs before the members are destroyed, so the client stops while its manager,
    // retransmitter and protocol still exist.
    ~IceClientStack() { client->Stop(); }

    // Sends the request as a check does and runs the client's posted work on this
    // thread until it has left: the message that went out, or null.
    Stun::IStunMessagePtr Send(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& request,
                               const Stun::StunRequestCompletion& completion = Stun::StunRequestCompletion())
    {
        // A default-made completion is empty and tests false; a lambda that does nothing takes its
        // place, so the client is given something it can call.
        client->SendRequest(transportId, request,
                            completion ? completion : Stun::StunRequestCompletion([](const Stun::StunRequestResult&) {}));
        // An io_service that ran out of work stays stopped, and poll would then return at once
        // without running what SendRequest posted.
        service.restart();
        service.poll();
        // For a request that has not left after the first poll: up to 1000 rounds of at most 5 ms,
        // so about 5 seconds, ended by the first recorded message. A round with no work left
        // returns early, so a request that fails without being sent soon gives null.
        for (int i = 0; i < 1000 && protocol->sent.empty(); ++i)
        {
            service.restart();
            service.run_for(std::chrono::milliseconds(5));
        }
        // Empties the record too, since a message left over would end the next call's wait before
        // its own request had gone.
        return protocol->TakeLast();
    }

    IO::io_service& service;
    Stun::IStunVocabularyPtr vocabulary;
    boost::shared_ptr<RecordingIceProtocol> protocol;
    Stun::StunClientTransactionManagerPtr manager;
    Stun::StunClientRequestRetransmitterPtr retransmitter;
    Stun::StunClientPtr client;
};

struct IceServerStack
{
    // The default matches the client's registration; another value changes just how the server
    // registers Binding.
    IceServerStack(IO::io_service& service, const Stun::IStunShortTermCredentialsManagerPtr& credentials,
                   std::uint32_t bindingValue = 1)
        : vocabulary(boost::make_shared<Stun::StunVocabulary>()), protocol(boost::make_shared<RecordingIceProtocol>()),
          manager(boost::make_shared<Stun::StunServerTransactionManager>(protocol, vocabulary))
    {
        // A received message meets these in the order listed, so unknown attributes are looked at
        // after the fingerprint and the credentials. The answer goes back the other way, which
        // again puts integrity before the fingerprint.
        const std::vector<Stun::IStunServerLayerPtr> layers{
            boost::make_shared<Stun::StunServerFingerprinter>(vocabulary),
            boost::make_shared<Stun::StunServerShortTermAuthenticator>(credentials, vocabulary),
            boost::make_shared<Stun::StunServerUnknownAttributeHandler>(vocabulary)};
        server = boost::make_shared<Stun::StunServer>(
            layers, manager, manager, protocol, boost::make_shared<Stun::Testing::FakeStunTransportManager>(),
            boost::make_shared<Stun::Testing::FakeStunTransportProtocolFactory>(service), vocabulary, false);
        // The handler captures this, so the stack has to stay where it was built: a copy's server
        // would still write into the first object's handled.
        server->AddRequestHandler(Stun::StunMessageMethod::Binding, bindingValue,
                                  [this](const Stun::StunTransportId&, const Stun::IStunMessagePtr& request) {
                                      if (recordRequests)
                                          handled.push_back(request);
                                      // The answer repeats the request's transaction id, by which
                                      // a STUN client matches it to what it sent.
                                      return Stun::CreateStunMessage(Stun::StunMessageClass::SuccessResponse,
                                                                     request->GetMethod(),
                                                                     request->GetTransactionId());
                                  });
        AddIceAttributes(*server);
        server->Start();
    }
    ~IceServerStack() { server->Stop(); }

    // The server's answer to one received message, or null when it sent none.
    Stun::IStunMessagePtr Answer(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& request)
    {
        // No service is run before the record is read, so what counts is what the server sends
        // during this call.
        manager->OnStunMessage(transportId, request);
        // Taken first, because TakeLast clears the vector.
        const std::size_t count = protocol->sent.size();
        const Stun::IStunMessagePtr answer = protocol->TakeLast();
        // Exactly one message counts as the answer: two or more, such as an unread one from
        // before, give null just as none does.
        return count == 1 ? answer : Stun::IStunMessagePtr();
    }

    Stun::IStunVocabularyPtr vocabulary;
    boost::shared_ptr<RecordingIceProtocol> protocol;
    Stun::StunServerTransactionManagerPtr manager;
    Stun::StunServerPtr server;
    // Read at each request, so it can be switched at any time; when false the server still answers
    // but handled stops growing.
    bool recordRequests = true;
    // Requests in order of arrival, and just those the layers let through to the handler.
    std::vector<Stun::IStunMessagePtr> handled;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
