/*
 * Routes incoming peer-to-peer signaling requests to the sessions they concern. Create and Install
 * put a shared instance among the endpoint's components, and OnInitialize then makes the error
 * sender and binds the three request topics to it. An initiate request is matched by application
 * name to a registered handler, whose session is stored by id; transport-info and terminate
 * requests look their session up by that id and are passed on only if the sender may speak for its
 * peer. Applications and sessions have a mutex each, the two are not held together, and neither is
 * held while a handler or session runs.
 */
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"

#include "Endpoint/Components/IEndpointComponentRegistry.h"
#include "Endpoint/Components/IEndpointFacilities.h"
#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

const char* const kPrefix = "[PeerToPeerSessionRegistry] ";

// Whether from may speak for a session with this peer: the peer itself, or any
// instance of a Multi peer that was named without one (as answers to a request to
// such an address are taken from any of its instances).
bool IsFromPeer(const EndpointAddress& peer, const EndpointAddress& from)
{
    // The usual case, and the only way to match for a peer that is not Multi or that was named
    // with an instance.
    if (from == peer)
        return true;
    // The match works one way only. A peer stored as Multi "a" without an instance accepts a
    // sender "a" with instance "x", but a peer stored with instance "x" does not accept "a" with
    // instance "y".
    return peer.GetType() == EndpointAddressType::Multi && peer.GetInstance().empty() &&
           from.GetType() == EndpointAddressType::Multi && from.GetId() == peer.GetId();
}

// A message may come without content. It then yields a default descriptor, so the record
// constructors are reached either way and no null buffer is dereferenced.
Utility::ConstBufferDescriptor Bytes(const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    return content ? Utility::ConstBufferDescriptor(*content) : Utility::ConstBufferDescriptor();
}

} // namespace

// The instance must be owned by a shared_ptr from the start, because OnInitialize calls
// shared_from_this.
boost::shared_ptr<PeerToPeerSessionRegistry> PeerToPeerSessionRegistry::Create()
{
    return boost::shared_ptr<PeerToPeerSessionRegistry>(new PeerToPeerSessionRegistry);
}

void PeerToPeerSessionRegistry::Install(IEndpointComponentRegistry& components, const EndpointNetworkConfiguration&)
{
    components.Add<IPeerToPeerSessionRegistry>(Create());
}

PeerToPeerSessionRegistry::PeerToPeerSessionRegistry()
    : m_applicationMutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_sessionMutex(TAVRIN_SOURCE_LOCATION, 0)
{
}

PeerToPeerSessionRegistry::~PeerToPeerSessionRegistry() = default;

// The answer holds for the moment of the lookup only, since the session lock is released before
// the caller sees it.
bool PeerToPeerSessionRegistry::HasSession(const PeerToPeerSessionId& id)
{
    return static_cast<bool>(FindSession(id));
}

void PeerToPeerSessionRegistry::DoRegisterSessionRequestHandler(const std::string& application,
                                                                const PeerToPeerSessionRequestHandler& handler)
{
    Threading::ScopedLock lock(m_applicationMutex);
    // A second registration under the same name replaces the first.
    m_applications[application] = handler;
}

void PeerToPeerSessionRegistry::DoRegisterSession(const IPeerToPeerSessionMessageHandlerPtr& session)
{
    Threading::ScopedLock lock(m_sessionMutex);
    // The key is the session's own id, so the session must be non-null and have its id before it
    // is registered.
    m_sessions.Insert(session->GetId(), session);
}

void PeerToPeerSessionRegistry::OnInitialize(const IEndpointFacilities& facilities)
{
    // Set before the handlers are bound, because OnInitiateRequest answers refusals through it.
    m_sender = boost::make_shared<QueuedEndpointMessageSender>(facilities.GetTransactionalMessageSender());
    const boost::shared_ptr<IEndpointMessageHandlerRegistry> handlers = facilities.GetMessageHandlerRegistry();
    const boost::shared_ptr<PeerToPeerSessionRegistry> self = shared_from_this();
    handlers->SetRequestHandler(PeerToPeerSignaling::Topic, PeerToPeerSignaling::InitiateSubtopic,
                                EndpointRequestHandler::Create(self, &PeerToPeerSessionRegistry::OnInitiateRequest));
    handlers->SetRequestHandler(PeerToPeerSignaling::Topic, PeerToPeerSignaling::TransportInfoSubtopic,
                                EndpointRequestHandler::Create(self, &PeerToPeerSessionRegistry::OnTransportInfoRequest));
    handlers->SetRequestHandler(PeerToPeerSignaling::Topic, PeerToPeerSignaling::TerminateSubtopic,
                                EndpointRequestHandler::Create(self, &PeerToPeerSessionRegistry::OnTerminateRequest));
}

void PeerToPeerSessionRegistry::OnInitiateRequest(const EndpointAddress& from, const EndpointMessageId& id,
                                                  const std::string&, const std::string&,
                                                  const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    // Two ids are in play: the record's session id selects the session, while the message id is
    // what an error answer refers to.
    const PeerToPeerInitiateRequestResultContentRecord record(Bytes(content));
    // An id that a live session of another peer has is not this requester's to take.
    if (const IPeerToPeerSessionMessageHandlerPtr existing = FindSession(record.GetSessionId()))
    {
        if (!IsFromPeer(existing->GetPeerAddress(), from))
        {
            if (const Utility::LogAt log{Utility::LogLevel::Debug})
                log(std::string(kPrefix) + "Refusing initiate:1 from " + from.ToString() + " for session " +
                    record.GetSessionId().ToString() + " of " + existing->GetPeerAddress().ToString());
            // The requester gets Rejected as its answer, and the existing session is neither told
            // nor changed.
            m_sender->AsyncSendError(from, id, MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::Rejected));
            return;
        }
    }
    // Taken out under the lock and called after it is released, so an application handler can use
    // the registry, for example to register a session, without meeting a held m_applicationMutex.
    PeerToPeerSessionRequestHandler::Function application;
    {
        Threading::ScopedLock lock(m_applicationMutex);
        const auto it = m_applications.find(record.GetApplicationName());
        if (it != m_applications.end())
            application = it->second.Lock();
    }
    // Covers both a name that was not registered and a registered handler whose Lock gives an
    // empty function.
    if (!application)
    {
        m_sender->AsyncSendError(from, id,
                                 MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::UnsupportedApplication));
        return;
    }
    // An empty result means there is no session to run: nothing is stored, and no answer is sent
    // from here.
    const IPeerToPeerSessionMessageHandlerPtr session = application(from, id, record);
    if (!session)
        return;
    {
        // Stored before HandleInitiateRequest runs, so that a transport-info or terminate request
        // arriving meanwhile already finds the session.
        Threading::ScopedLock lock(m_sessionMutex);
        m_sessions.Insert(record.GetSessionId(), session);
    }
    session->HandleInitiateRequest(id, record);
}

void PeerToPeerSessionRegistry::OnTransportInfoRequest(const EndpointAddress& from, const EndpointMessageId& id,
                                                       const std::string&, const std::string& subtopic,
                                                       const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    const PeerToPeerTransportInfoRequestContentRecord record(Bytes(content));
    // When the lookup gives nothing, the request ends here without an error answer, unlike a
    // refused initiate request.
    if (const IPeerToPeerSessionMessageHandlerPtr session = FindSessionOf(from, record.GetSessionId(), subtopic))
        session->HandleTransportInfoRequest(id, record);
}

void PeerToPeerSessionRegistry::OnTerminateRequest(const EndpointAddress& from, const EndpointMessageId& id,
                                                   const std::string&, const std::string& subtopic,
                                                   const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    const PeerToPeerTerminateRequestContentRecord record(Bytes(content));
    // The request is only handed on; the entry in m_sessions is not removed here.
    if (const IPeerToPeerSessionMessageHandlerPtr session = FindSessionOf(from, record.GetSessionId(), subtopic))
        session->HandleTerminateRequest(id, record);
}

IPeerToPeerSessionMessageHandlerPtr PeerToPeerSessionRegistry::FindSession(const PeerToPeerSessionId& id)
{
    Threading::ScopedLock lock(m_sessionMutex);
    // The pointer is returned by value, so callers use the session after the lock is released.
    return m_sessions.Find(id);
}

IPeerToPeerSessionMessageHandlerPtr PeerToPeerSessionRegistry::FindSessionOf(const EndpointAddress& from,
                                                                             const PeerToPeerSessionId& id,
                                                                             const std::string& subtopic)
{
    // Requests for a session nobody knows are the normal late arrivals of an ended
    // session: dropped without a word.
    const IPeerToPeerSessionMessageHandlerPtr session = FindSession(id);
    // One return serves two outcomes: the empty pointer for an unknown id, and the session itself
    // for a sender that matches its peer. Only a known session with a foreign sender goes on to
    // the log line.
    if (!session || IsFromPeer(session->GetPeerAddress(), from))
        return session;
    if (const Utility::LogAt log{Utility::LogLevel::Debug})
        log(std::string(kPrefix) + "Dropping " + subtopic + " from " + from.ToString() + " for session " +
            id.ToString() + " of " + session->GetPeerAddress().ToString());
    // Callers see the same empty result as for an unknown id, so they need a single check.
    return IPeerToPeerSessionMessageHandlerPtr();
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
