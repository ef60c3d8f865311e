#pragma once

// The peer-to-peer session registry as an endpoint component over the transaction
// manager of a scripted edge connection (ScriptedConnectionFixture), with a queued
// sender for the sessions the test makes; the test delivers signalling requests to
// it as the edge would, and settles both the fixture's and the process's service.

#include "Endpoint/Components/EndpointComponentRegistry.h"
#include "Endpoint/Components/EndpointFacilities.h"
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"
#include "Endpoint/Dispatch/ScriptedEndpointConnection.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/Wire/EndpointRequestMessage.h"
#include "IO/IOServiceSingleton.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>

namespace Tavrin {
namespace Testing {

class SessionRegistryFixture : public ScriptedConnectionFixture
{
protected:
    SessionRegistryFixture()
        : ScriptedConnectionFixture(Endpoint::EndpointAddressType::Static)
        , components(boost::make_shared<Endpoint::EndpointComponentRegistry>())
        , sender(boost::make_shared<Endpoint::QueuedEndpointMessageSender>(service, manager))
    {
        Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install(*components, Endpoint::EndpointNetworkConfiguration{});
        const Endpoint::EndpointFacilities facilities(mediator, registry, manager, ours, components, nullptr, nullptr);
        components->InitializeAll(facilities);
        sessions = components->Find<Endpoint::PeerToPeer::IPeerToPeerSessionRegistry>();
    }

    // Lets the registry and the sender go and runs what is left. A derived fixture
    // calls it from its destructor, once it has released what it holds itself.
    void Release()
    {
        sessions.reset();
        components.reset();
        sender.reset();
        Settle();
        Finish();
    }

    // The registry answers through a sender of its own on the process's I/O service:
    // run both that and the fixture's until neither has anything left.
    void Settle()
    {
        IO::io_service& process = IO::IOServiceSingleton::Instance()->GetIOService();
        for (int i = 0; i < 1000; ++i)
        {
            process.restart();
            service.restart();
            if (process.poll() + service.poll() == 0)
                return;
        }
        ADD_FAILURE() << "the services do not come to rest";
    }

    // A signalling request from the peer, handed to the handler the registry set.
    void Deliver(const Endpoint::EndpointAddress& from, const std::string& subtopic, const std::string& content)
    {
        namespace Signaling = Endpoint::PeerToPeer::PeerToPeerSignaling;
        const auto bytes = boost::make_shared<Utility::SimpleBuffer>(content);
        const Endpoint::EndpointMessageId id = manager->GenerateMessageId();
        const auto request = boost::make_shared<Endpoint::EndpointRequestMessage>(
            from, ours->GetOurAddress(), id, false, subtopic == Signaling::InitiateSubtopic, Signaling::Topic,
            subtopic, bytes);
        const Endpoint::IEndpointMessageHandlerRegistry::RequestFunction handler = registry->GetRequestHandler(request);
        ASSERT_TRUE(handler) << subtopic;
        handler(from, id, Signaling::Topic, subtopic, bytes);
        Settle();
    }

    boost::shared_ptr<Endpoint::EndpointComponentRegistry> components;
    Endpoint::IQueuedEndpointMessageSenderPtr sender;
    Endpoint::PeerToPeer::IPeerToPeerSessionRegistryPtr sessions;
};

} // namespace Testing
} // namespace Tavrin
