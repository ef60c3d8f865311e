/*
 * Wires up three STUN stacks by constructor injection, from the bottom parts to the finished
 * client. Within a stack one vocabulary, one protocol layer and one transport factory are made
 * first and then handed to the parts that need them, so those parts work on common state. The
 * stacks meet in the transport manager, which goes into the protocol layers and the clients alike.
 * They differ in the TCP factory, in the authenticator layer and in the flag given to the
 * retransmitter. Parts must exist before whatever takes them, which fixes the order of the
 * statements.
 */
#include "Net/Ice/IceStunStackAssembly.h"

#include "Net/Ice/StunTransportProtocolIceTcpFactory.h"
#include "Net/Stun/StunAgent.h"
#include "Net/Stun/StunClient.h"
#include "Net/Stun/StunClientFingerprinter.h"
#include "Net/Stun/StunClientLongTermAuthenticator.h"
#include "Net/Stun/StunClientRequestRetransmitter.h"
#include "Net/Stun/StunClientResponseChecker.h"
#include "Net/Stun/StunClientShortTermAuthenticator.h"
#include "Net/Stun/StunClientTransactionManager.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunServer.h"
#include "Net/Stun/StunServerFingerprinter.h"
#include "Net/Stun/StunServerShortTermAuthenticator.h"
#include "Net/Stun/StunServerTransactionManager.h"
#include "Net/Stun/StunServerUnknownAttributeHandler.h"
#include "Net/Stun/StunTransportManager.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "Net/Stun/StunVocabulary.h"
#include "Net/Turn/Client/TurnClient.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/StunTransportProtocolTurnTcpFactory.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

using namespace Stun;

IceStunStacks IceStunStackAssembly(IO::io_service& io, const IceCredentialsManagerPtr& credentials)
{
    // Converted once to the interface, so that the client and the server authenticator work from
    // the same credentials object.
    const IStunShortTermCredentialsManagerPtr shortTerm = credentials;
    // Mixing in a second transport manager further down would split the sockets: a transport
    // opened by one stack would then be unknown to the others.
    const auto transportManager = StunTransportManager::Create(io);

    // The ICE stack. Layers are listed bottom-up: an outgoing check passes the
    // response checker, the short-term authenticator, then the fingerprinter (so
    // FINGERPRINT follows MESSAGE-INTEGRITY) and the retransmitter.
    const auto iceVocabulary = boost::make_shared<StunVocabulary>();
    // UDP needs no framing, so the three stacks use the same kind of raw factory for it; the TCP
    // factory is where they part.
    const auto iceUdp = boost::make_shared<StunTransportProtocolRawUdpFactory>();
    const auto iceTcp = boost::make_shared<StunTransportProtocolIceTcpFactory>();
    const auto iceFactory = boost::make_shared<StunTransportProtocolFactory>(io, iceUdp, iceTcp);
    const auto clientFingerprinter = boost::make_shared<StunClientFingerprinter>(iceVocabulary);
    const auto clientAuthenticator = boost::make_shared<StunClientShortTermAuthenticator>(shortTerm, iceVocabulary);
    const auto serverFingerprinter = boost::make_shared<StunServerFingerprinter>(iceVocabulary);
    const auto serverAuthenticator = boost::make_shared<StunServerShortTermAuthenticator>(shortTerm, iceVocabulary);
    // Client and server of this stack share this protocol object and iceFactory, because checks go
    // out and peers' requests come in over the same transports.
    const auto iceProtocol = boost::make_shared<StunProtocol>(transportManager);
    const auto iceTransactions = boost::make_shared<StunClientTransactionManager>(iceProtocol, iceVocabulary);
    // With true, the retransmitter leaves the resending of UDP requests to the owner, which lets
    // the ICE agent pace its own checks. The other two stacks pass false.
    const auto iceRetransmitter = boost::make_shared<StunClientRequestRetransmitter>(io, true);
    const auto iceChecker = boost::make_shared<StunClientResponseChecker>(iceVocabulary);
    // The retransmitter goes in twice, as the first layer and as an argument of its own, and the
    // transaction manager fills two arguments. They must be the same objects in both places: a
    // second instance would not know the requests that the first one tracks.
    const auto iceClient = boost::make_shared<StunClient>(
        std::vector<IStunClientLayerPtr>{iceRetransmitter, clientFingerprinter, clientAuthenticator, iceChecker},
        iceTransactions, iceRetransmitter, iceTransactions, iceProtocol, transportManager, iceFactory, iceVocabulary);
    // One object fills two of the server's arguments below, so its transaction state is not
    // divided.
    const auto serverTransactions = boost::make_shared<StunServerTransactionManager>(iceProtocol, iceVocabulary);
    const auto unknownAttributes = boost::make_shared<StunServerUnknownAttributeHandler>(iceVocabulary);
    // An incoming request meets the layers in the order of the list: the fingerprint first, then
    // the credentials, then unknown attributes. Unknown attributes are thus looked at after
    // authentication, the order STUN prescribes for requests.
    const auto iceServer = boost::make_shared<StunServer>(
        std::vector<IStunServerLayerPtr>{serverFingerprinter, serverAuthenticator, unknownAttributes},
        serverTransactions, serverTransactions, iceProtocol, transportManager, iceFactory, iceVocabulary, false);
    // Joins both halves into one object; the server is reachable from outside through this agent
    // alone.
    const auto agent = boost::make_shared<StunAgent>(iceClient, IStunServerPtr(iceServer));

    // The TURN stack.
    const auto turnVocabulary = boost::make_shared<StunVocabulary>();
    const auto turnUdp = boost::make_shared<StunTransportProtocolRawUdpFactory>();
    const auto turnTcp = boost::make_shared<Turn::StunTransportProtocolTurnTcpFactory>();
    const auto turnFactory = boost::make_shared<StunTransportProtocolFactory>(io, turnUdp, turnTcp);
    // Shared by the authenticator and the TURN client below. With two separate managers,
    // credentials known to the client would not reach the layer that signs its requests.
    const auto turnCredentials = boost::make_shared<Turn::Client::TurnClientCredentialsManager>();
    const auto longTerm = boost::make_shared<StunClientLongTermAuthenticator>(turnCredentials, turnVocabulary);
    const auto turnProtocol = boost::make_shared<StunProtocol>(transportManager);
    const auto turnTransactions = boost::make_shared<StunClientTransactionManager>(turnProtocol, turnVocabulary);
    const auto turnRetransmitter = boost::make_shared<StunClientRequestRetransmitter>(io, false);
    const auto turnChecker = boost::make_shared<StunClientResponseChecker>(turnVocabulary);
    // Long-term authentication stands where the ICE client has its fingerprinter and short-term
    // authenticator, so this stack adds no FINGERPRINT layer. An outgoing request passes the
    // checker, then the authenticator, then the retransmitter.
    const auto turnStunClient = boost::make_shared<StunClient>(
        std::vector<IStunClientLayerPtr>{turnRetransmitter, longTerm, turnChecker}, turnTransactions,
        turnRetransmitter, turnTransactions, turnProtocol, transportManager, turnFactory, turnVocabulary);
    // turnStunClient is not returned by itself; callers reach it through the TURN client that
    // wraps it.
    const auto turnClient = boost::make_shared<Turn::Client::TurnClient>(turnStunClient, turnCredentials);

    // The plain stack.
    const auto plainVocabulary = boost::make_shared<StunVocabulary>();
    const auto plainUdp = boost::make_shared<StunTransportProtocolRawUdpFactory>();
    const auto plainTcp = boost::make_shared<StunTransportProtocolRawTcpFactory>();
    const auto plainFactory = boost::make_shared<StunTransportProtocolFactory>(io, plainUdp, plainTcp);
    const auto plainProtocol = boost::make_shared<StunProtocol>(transportManager);
    const auto plainTransactions = boost::make_shared<StunClientTransactionManager>(plainProtocol, plainVocabulary);
    const auto plainRetransmitter = boost::make_shared<StunClientRequestRetransmitter>(io, false);
    const auto plainChecker = boost::make_shared<StunClientResponseChecker>(plainVocabulary);
    // No authenticator and no fingerprinter: Binding requests of this stack go out without
    // credentials, with just the response checker above the retransmitter.
    const auto plainClient = boost::make_shared<StunClient>(
        std::vector<IStunClientLayerPtr>{plainRetransmitter, plainChecker}, plainTransactions, plainRetransmitter,
        plainTransactions, plainProtocol, transportManager, plainFactory, plainVocabulary);

    IceStunStacks stacks;
    stacks.stunAgent = agent;
    stacks.turnClient = turnClient;
    stacks.stunClient = plainClient;
    return stacks;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
