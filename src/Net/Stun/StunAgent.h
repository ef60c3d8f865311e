#pragma once

#include "Net/Stun/IStunAgent.h"
#include "Net/Stun/StunClientServerBaseForwarder.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Joins a client and a server built on one protocol object and one transport manager,
// so that requests arriving on the agent's routes reach the server and responses the
// client. Each operation goes to the client, the server or both; the agent has no
// state and no lock of its own, so it may be called wherever the engine behind the
// operation may. When the first of two calls throws, the second is not made.
//
// Start starts the client, then the server; Stop stops the server, then the client.
// Built as the ICE stack is (the server's stopTransportsOnStop false, the client's
// true), it is the client's Stop that aborts the transports of both: once Stop has
// returned nothing arrives for either side.
class StunAgent : public IStunAgent, public StunClientServerBaseForwarder<IStunClient>
{
public:
    // client and server share protocol and transport manager. Made with make_shared.
    StunAgent(const IStunClientPtr& client, const IStunServerPtr& server);
    ~StunAgent() override;

    void AddRequestMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) override;
    void AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                              const StunIndicationHandler& handler) override;
    void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) override;
    void Start() override;
    void Stop() override;
    void SendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                     const StunRequestCompletion& completion) override;
    void RetransmitRequest(const IStunMessagePtr& request) override;
    void SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication) override;
    void AddRequestHandler(StunMessageMethod method, std::uint32_t value,
                           const StunServerRequestHandler& handler) override;
    void SetFailureHandler(const StunServerFailureHandler& handler) override;
    void SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response) override;

    // The server side alone, as it was given (its owner may stop it on its own).
    const IStunServerPtr& GetServer() const { return m_server; }

protected:
    IO::io_service& GetIoServiceImpl() override;
    int GetLockLevelImpl() override;
    IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() override;
    void AddHalfRouteImpl(const StunEndPoint& local, StunRouteOptions options) override;
    void AddFullRouteImpl(const StunTransportId& transportId, StunRouteOptions options) override;
    void RemoveHalfRouteImpl(const StunEndPoint& local) override;
    void RemoveFullRouteImpl(const StunTransportId& transportId) override;
    IStunClient& GetRouteOwner() override;

private:
    IStunClientPtr m_client;
    IStunServerPtr m_server;
};

typedef boost::shared_ptr<StunAgent> StunAgentPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
