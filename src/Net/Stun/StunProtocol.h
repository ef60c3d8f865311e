#pragma once

#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/IStunTransportManager.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The protocol layer of one STUN stack, between its engines and the agent's transport
// manager. A received packet goes to the server side when it is a request or an
// indication whose method the server vocabulary knows and allows for its class, else
// to the client side when it is no request and the client vocabulary knows and allows
// it; what neither side takes is dropped after a Debug line that summarises it.
// Transport failures go to the client side, then the server side. Both sides are
// held weakly and set by the engines' constructors, before any traffic: no lock.
// Made with make_shared.
class StunProtocol : public IStunProtocol, public boost::enable_shared_from_this<StunProtocol>
{
public:
    explicit StunProtocol(const IStunTransportManagerPtr& transportManager);

    void SetServerHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) override;
    void SetClientHandler(const IStunProtocolHandlerPtr& handler, const IStunVocabularyPtr& vocabulary) override;
    void Send(const StunTransportId& transportId, const IStunMessagePtr& message,
              const IStunVocabularyPtr& vocabulary) override;
    void Receive(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                 std::size_t offset, std::size_t length) override;
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint& local,
                          const boost::optional<StunTransportId>& transportId) override;

    // "<transaction id in hex> <method> <class>(<attribute names>)" of the message at
    // offset in buffer, read from its bytes alone.
    static std::string Summarise(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                 std::size_t length);

private:
    void OnSendCompleted(const StunTransportId& transportId, const IStunMessagePtr& message,
                         const IStunVocabularyPtr& vocabulary, const StunTransportErrorPtr& error);

    const IStunTransportManagerPtr m_transportManager;
    boost::weak_ptr<IStunProtocolHandler> m_serverHandler;
    boost::weak_ptr<IStunProtocolHandler> m_clientHandler;
    IStunVocabularyPtr m_serverVocabulary;
    IStunVocabularyPtr m_clientVocabulary;
};

typedef boost::shared_ptr<StunProtocol> StunProtocolPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
