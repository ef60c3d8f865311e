#include "Net/Stun/StunAgent.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunAgent::StunAgent(const IStunClientPtr& client, const IStunServerPtr& server) : m_client(client), m_server(server)
{
}

StunAgent::~StunAgent()
{
    // The reverse of the order in which they were made: the server, then the client
    // that owns the agent's routes.
    m_server.reset();
    m_client.reset();
}

void StunAgent::AddRequestMethod(StunMessageMethod method, std::uint32_t value)
{
    m_client->AddRequestMethod(method, value);
}

// Indications may reach either side (the server's first, the client's when the
// server's vocabulary does not allow them), so both learn the method.
void StunAgent::AddIndicationMethod(StunMessageMethod method, std::uint32_t value)
{
    m_client->AddIndicationMethod(method, value);
    m_server->AddIndicationMethod(method, value);
}

void StunAgent::AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                                     const StunIndicationHandler& handler)
{
    m_client->AddIndicationHandler(method, value, handler);
    m_server->AddIndicationHandler(method, value, handler);
}

void StunAgent::AddAttribute(const IStunAttributeSerializerFactoryPtr& factory)
{
    m_client->AddAttribute(factory);
    m_server->AddAttribute(factory);
}

void StunAgent::Start()
{
    m_client->Start();
    m_server->Start();
}

// The server first: its Stop leaves the transports up, the client's aborts every
// transport routed to the shared protocol, the server's included.
void StunAgent::Stop()
{
    m_server->Stop();
    m_client->Stop();
}

void StunAgent::SendRequest(const StunTransportId& transportId, const IStunMessagePtr& request,
                            const StunRequestCompletion& completion)
{
    m_client->SendRequest(transportId, request, completion);
}

void StunAgent::RetransmitRequest(const IStunMessagePtr& request)
{
    m_client->RetransmitRequest(request);
}

void StunAgent::SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication)
{
    m_client->SendIndication(transportId, indication);
}

// The client's vocabulary learns the method too, so that the agent can send it and
// take its responses.
void StunAgent::AddRequestHandler(StunMessageMethod method, std::uint32_t value,
                                  const StunServerRequestHandler& handler)
{
    m_client->AddRequestMethod(method, value);
    m_server->AddRequestHandler(method, value, handler);
}

void StunAgent::SetFailureHandler(const StunServerFailureHandler& handler)
{
    m_server->SetFailureHandler(handler);
}

void StunAgent::SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response)
{
    m_server->SendResponse(request, response);
}

// Routes, transports and application data are the client's: a route registered
// through the agent carries the client's destination, whose protocol the server
// shares.

IO::io_service& StunAgent::GetIoServiceImpl()
{
    return m_client->GetIoService();
}

int StunAgent::GetLockLevelImpl()
{
    return m_client->GetLockLevel();
}

IStunTransportProtocolFactoryPtr StunAgent::GetTransportProtocolFactoryImpl()
{
    return m_client->GetTransportProtocolFactory();
}

void StunAgent::AddHalfRouteImpl(const StunEndPoint& local, StunRouteOptions options)
{
    m_client->AddHalfRoute(local, options);
}

void StunAgent::AddFullRouteImpl(const StunTransportId& transportId, StunRouteOptions options)
{
    m_client->AddFullRoute(transportId, options);
}

void StunAgent::RemoveHalfRouteImpl(const StunEndPoint& local)
{
    m_client->RemoveHalfRoute(local);
}

void StunAgent::RemoveFullRouteImpl(const StunTransportId& transportId)
{
    m_client->RemoveFullRoute(transportId);
}

IStunClient& StunAgent::GetRouteOwner()
{
    return *m_client;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
