/*
 * Builds a complete client for TURN tests around one shared vocabulary. The constructor hands the
 * same vocabulary pointer to the authenticator, the checker and the stack, then registers the TURN
 * attributes in it and marks the request methods on the finished client. Tests then send through
 * the stack's client and read the layers' state from the public members.
 */
#pragma once

#include "StunClientStackFixture.h"
#include "Net/Stun/StunClientLongTermAuthenticator.h"
#include "Net/Stun/StunClientResponseChecker.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"
#include "Net/Turn/TurnAttributes.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// The TURN stack, bottom up: the timer-paced retransmitter, the long-term
// authenticator, the response checker; Allocate and Refresh marked for long-term
// credentials and the TURN attributes they use registered.
struct StunClientTurnStack
{
    StunClientTurnStack(boost::asio::io_context& service, const IStunProtocolPtr& protocol,
                        const IStunClientLongTermCredentialsManagerPtr& credentials,
                        const IStunTransportManagerPtr& realManager = IStunTransportManagerPtr(),
                        const IStunTransportProtocolFactoryPtr& realFactory = IStunTransportProtocolFactoryPtr())
        : vocabulary(boost::make_shared<StunVocabulary>())
        , authenticator(boost::make_shared<StunClientLongTermAuthenticator>(credentials, vocabulary))
        , checker(boost::make_shared<StunClientResponseChecker>(vocabulary))
        , stack(service, protocol, {authenticator, checker}, vocabulary, realManager, realFactory)
    {
        // The layers were built in the initializer list with a pointer to this vocabulary, so it
        // is filled here, before a test can send a request.
        Turn::AddTurnAttributes(*vocabulary);
        vocabulary->AddAttribute(
            boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorMappedAddress>>());
        stack.client->AddRequestMethod(StunMessageMethod::Allocate, 2);
        stack.client->AddRequestMethod(StunMessageMethod::Refresh, 2);
    }

    // Members are initialized in declaration order, so vocabulary has to stay first: the
    // initializers of the other three read it. The stack takes the authenticator and the checker
    // as well, so it has to stay last.
    IStunVocabularyPtr vocabulary;
    StunClientLongTermAuthenticatorPtr authenticator;
    boost::shared_ptr<StunClientResponseChecker> checker;
    StunClientStack stack;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
