#pragma once

#include "FakeStunTransportManager.h"
#include "Net/Stun/StunClient.h"
#include "Net/Stun/StunClientRequestRetransmitter.h"
#include "Net/Stun/StunClientTransactionManager.h"
#include "Net/Stun/StunVocabulary.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// A client with the timer-paced retransmitter on a transaction manager over the given
// protocol, Binding registered and started; extra layers go above the retransmitter.
// Routes and transports go to the recording fakes unless a real manager and factory
// are given.
struct StunClientStack
{
    StunClientStack(boost::asio::io_context& service, const IStunProtocolPtr& protocol,
                    const std::vector<IStunClientLayerPtr>& upperLayers = {},
                    const IStunVocabularyPtr& sharedVocabulary = IStunVocabularyPtr(),
                    const IStunTransportManagerPtr& realManager = IStunTransportManagerPtr(),
                    const IStunTransportProtocolFactoryPtr& realFactory = IStunTransportProtocolFactoryPtr())
        : vocabulary(sharedVocabulary ? sharedVocabulary : boost::make_shared<StunVocabulary>())
        , manager(boost::make_shared<StunClientTransactionManager>(protocol, vocabulary))
        , retransmitter(boost::make_shared<StunClientRequestRetransmitter>(service, false))
        , transportManager(boost::make_shared<FakeStunTransportManager>())
        , factory(boost::make_shared<FakeStunTransportProtocolFactory>(service))
    {
        std::vector<IStunClientLayerPtr> layers = {retransmitter};
        layers.insert(layers.end(), upperLayers.begin(), upperLayers.end());
        client = boost::make_shared<StunClient>(
            layers, manager, retransmitter, manager, protocol,
            realManager ? realManager : IStunTransportManagerPtr(transportManager),
            realFactory ? realFactory : IStunTransportProtocolFactoryPtr(factory), vocabulary);
        client->AddRequestMethod(StunMessageMethod::Binding, 0);
        client->Start();
    }

    IStunVocabularyPtr vocabulary;
    StunClientTransactionManagerPtr manager;
    StunClientRequestRetransmitterPtr retransmitter;
    boost::shared_ptr<FakeStunTransportManager> transportManager;
    boost::shared_ptr<FakeStunTransportProtocolFactory> factory;
    StunClientPtr client;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
