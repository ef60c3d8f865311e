/*
 * Drives one session from Idle through Initiating to Established, or from any of these to
 * Terminated. An initiator enters Initiating when it sends its request and Established when it
 * accepts the result; a responder enters Initiating when it accepts the request and Established
 * when it sends the result. Both sides take the peer's contents through ProcessInitiateContent,
 * and endings go through TerminateImpl, which decides what the peer is told. The state, the first
 * termination reason and the stored initiate request id are shared under m_mutex.
 */
#include "Endpoint/PeerToPeer/PeerToPeerSessionBase.h"

#include "Endpoint/PeerToPeer/ErrorCategoryPeerToPeerTerminationReason.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/Wire/EdgeErrorCode.h"
#include "Endpoint/Wire/ErrorCategoryEdgeError.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

// What the peer's own reason becomes on this side.
PeerToPeerTerminationReason MapPeerReason(PeerToPeerTerminationReason reason)
{
    // The peer's Canceled is turned round into CanceledByPeer and its Aborted into ResetByPeer, so
    // the local owner can tell the peer's act from its own. Other reasons read the same from both
    // sides and pass unchanged.
    switch (reason)
    {
    case PeerToPeerTerminationReason::Canceled:
        return PeerToPeerTerminationReason::CanceledByPeer;
    case PeerToPeerTerminationReason::Aborted:
        return PeerToPeerTerminationReason::ResetByPeer;
    default:
        return reason;
    }
}

// How an error answer to the initiate request ends the initiator.
PeerToPeerTerminationReason ReasonOfInitiateError(const boost::system::error_code& error)
{
    // Matches only when the error kept both value and category, since error codes compare by both.
    // A refusal that arrives as a plain errno falls through to SignalingError.
    if (error == MakeTerminationReasonErrorCode(PeerToPeerTerminationReason::Rejected))
        return PeerToPeerTerminationReason::RejectedByPeer;
    if (error == MakeEdgeErrorCode(EdgeErrorCode::RecipientUnavailable))
        return PeerToPeerTerminationReason::PeerOffline;
    return PeerToPeerTerminationReason::SignalingError;
}

} // namespace

// The lock level is declared before the mutex and so is initialised first, which the mutex needs
// because it is built from it. Success in m_terminationReason stands for no reason stored yet.
PeerToPeerSessionBase::PeerToPeerSessionBase(IO::io_service& service, const PeerToPeerSessionId& id,
                                             PeerToPeerSessionRole role, const EndpointAddress& peer,
                                             const IQueuedEndpointMessageSenderPtr& sender,
                                             const Utility::Utf8String& application,
                                             const Utility::ISerializable& content)
    : m_lockLevel(EndpointLockLevel(1000))
    , m_mutex(TAVRIN_SOURCE_LOCATION, m_lockLevel)
    , m_id(id)
    , m_role(role)
    , m_peer(peer)
    , m_sender(sender)
    , m_application(application)
    , m_applicationContent(Utility::SerializeToSharedBuffer(content))
    , m_service(service)
    , m_state(PeerToPeerSessionState::Idle)
    , m_terminationReason(PeerToPeerTerminationReason::Success)
    , m_terminatedByPeer(false)
{
}

PeerToPeerSessionBase::~PeerToPeerSessionBase() = default;

PeerToPeerSessionState PeerToPeerSessionBase::GetState() const
{
    Threading::ScopedLock lock(m_mutex);
    return m_state;
}

bool PeerToPeerSessionBase::IsConnected(int content, int component)
{
    Threading::ScopedLock lock(m_mutex);
    // The transport is asked while the session's mutex is held, so any lock it takes nests inside
    // the session's.
    const IPeerToPeerTransportPtr transport = GetContentTransport(content);
    return transport && transport->IsConnected(component);
}

void PeerToPeerSessionBase::Accept(IPeerToPeerTransportVisitor& visitor)
{
    // Contents are numbered from 1 without gaps: the first number that has no transport ends the
    // walk, so a derived class must not leave a hole in its numbering.
    for (int content = 1;; ++content)
    {
        // The mutex covers only the lookup. The shared pointer keeps the transport alive while the
        // visitor runs unlocked, so the visitor may call back into the session.
        IPeerToPeerTransportPtr transport;
        {
            Threading::ScopedLock lock(m_mutex);
            transport = GetContentTransport(content);
        }
        if (!transport)
            return;
        transport->Accept(content, 1, visitor);
    }
}

// Starting leaves the state at Idle. An initiator reaches Initiating only when the derived class
// calls SendInitiateOrResult.
void PeerToPeerSessionBase::DoStart()
{
    Threading::ScopedLock lock(m_mutex);
    StartTransports();
}

void PeerToPeerSessionBase::DoTerminate(PeerToPeerTerminationReason reason)
{
    Threading::ScopedLock lock(m_mutex);
    // Ending an ended session does nothing, so no second terminate request goes out and
    // OnTerminated is not repeated from here.
    if (m_state != PeerToPeerSessionState::Terminated)
        TerminateImpl(reason);
}

void PeerToPeerSessionBase::DoHandleInitiateRequest(const EndpointMessageId& id,
                                                    const PeerToPeerInitiateRequestResultContentRecord& content)
{
    Threading::ScopedLock lock(m_mutex);
    // Stored before the contents are looked at, because a refusal inside ProcessInitiateContent
    // ends in TerminateImpl, which answers this very id.
    m_initiateMessageId = id;
    ProcessInitiateContent(content);
}

void PeerToPeerSessionBase::DoHandleTransportInfoRequest(const EndpointMessageId&,
                                                         const PeerToPeerTransportInfoRequestContentRecord& content)
{
    Threading::ScopedLock lock(m_mutex);
    const PeerToPeerTerminationReason reason = ProcessTransportInfo(content.GetContentName(), content.GetTransportInfo());
    if (reason != PeerToPeerTerminationReason::Success)
        TerminateImpl(reason);
}

void PeerToPeerSessionBase::DoHandleTerminateRequest(const EndpointMessageId&,
                                                     const PeerToPeerTerminateRequestContentRecord& content)
{
    Threading::ScopedLock lock(m_mutex);
    // Set before anything else: TerminateImpl reads it to avoid sending a terminate request back,
    // and the derived class reads it in OnTerminated. It is also recorded when the session had
    // already ended.
    m_terminatedByPeer = true;
    if (m_state == PeerToPeerSessionState::Terminated)
        return;
    const PeerToPeerTerminationReason reason = MapPeerReason(content.GetReason());
    if (m_terminationReason == PeerToPeerTerminationReason::Success)
        m_terminationReason = reason;
    TerminateImpl(reason);
}

void PeerToPeerSessionBase::ProcessInitiateContent(const PeerToPeerInitiateRequestResultContentRecord& record)
{
    // A responder takes contents only while Idle, an initiator only while its request is out. A
    // second initiate request, say, finds the responder past Idle and ends the session with
    // OutOfOrderRequest.
    const PeerToPeerSessionState expected =
        m_role == PeerToPeerSessionRole::Responder ? PeerToPeerSessionState::Idle : PeerToPeerSessionState::Initiating;
    if (m_state != expected)
        return TerminateImpl(PeerToPeerTerminationReason::OutOfOrderRequest);
    const PeerToPeerTerminationReason reason = ProcessPeerContent(record);
    if (reason != PeerToPeerTerminationReason::Success)
        return TerminateImpl(reason);
    // The state moves only after the contents were accepted. For a responder this change calls
    // OnStateChanged, from which the derived class may send its result at once, so the state can
    // already be Established when ChangeState returns.
    if (m_state != PeerToPeerSessionState::Terminated)
        ChangeState(m_role == PeerToPeerSessionRole::Responder ? PeerToPeerSessionState::Initiating
                                                                : PeerToPeerSessionState::Established);
    if (m_role == PeerToPeerSessionRole::Responder)
        StartTransports();
}

PeerToPeerTerminationReason PeerToPeerSessionBase::ProcessPeerContent(
    const PeerToPeerInitiateRequestResultContentRecord& record)
{
    // An initiator has no request to answer, so a SerializationException passes on to the caller
    // of OnInitiateResult.
    if (m_role == PeerToPeerSessionRole::Initiator)
        return ProcessContent(record.GetContents());
    // A responder holds the peer's initiate request unanswered until it has taken the
    // contents; transport information it cannot read would leave it so, registered
    // and idle, with nobody told. It refuses the content instead, which answers the
    // request.
    try
    {
        return ProcessContent(record.GetContents());
    }
    catch (const Utility::SerializationException&)
    {
        return PeerToPeerTerminationReason::UnsupportedContent;
    }
}

void PeerToPeerSessionBase::SendInitiateOrResult(const PeerToPeerContentRecordRange& contents)
{
    // Wraps the bytes serialised in the constructor, so the application content object itself is
    // no longer needed here.
    const Utility::SerializableBuffer applicationContent{Utility::ConstBufferDescriptor(*m_applicationContent)};
    const PeerToPeerInitiateRequestResultContentRecord record(m_application, applicationContent, m_id, contents);
    if (m_role == PeerToPeerSessionRole::Responder)
    {
        // The hook runs inside ChangeState, before the result is handed to the sender. A call back
        // into this method from there would send a second result, so the derived class has to
        // check the state first.
        if (m_state != PeerToPeerSessionState::Terminated)
            ChangeState(PeerToPeerSessionState::Established);
        if (m_initiateMessageId)
            m_sender->AsyncSendResult(m_peer, *m_initiateMessageId, record);
        return;
    }
    // The caller holds the mutex and OnInitiateResult takes it, so an answer, however quick, finds
    // Initiating, the state in which an initiator accepts a result.
    if (m_state != PeerToPeerSessionState::Terminated)
        ChangeState(PeerToPeerSessionState::Initiating);
    const boost::shared_ptr<PeerToPeerSessionBase> self = shared_from_this();
    m_sender->AsyncSendRequestExpectingResult(m_peer, PeerToPeerSignaling::Topic, PeerToPeerSignaling::InitiateSubtopic,
                                              record,
                                              EndpointErrorHandler::Create(self, &PeerToPeerSessionBase::OnInitiateError),
                                              PeerToPeerSignaling::InitiateResultTimeout(),
                                              EndpointResultHandler::Create(self, &PeerToPeerSessionBase::OnInitiateResult));
}

void PeerToPeerSessionBase::SendTransportInfo(const Utility::Utf8String& contentName,
                                              const boost::shared_ptr<Utility::SimpleBuffer>& info)
{
    if (m_state == PeerToPeerSessionState::Terminated)
        return;
    // A null info is sent as empty transport information rather than dropped.
    const Utility::SerializableBuffer bytes(info ? Utility::ConstBufferDescriptor(*info) : Utility::ConstBufferDescriptor());
    m_sender->AsyncSendRequest(m_peer, PeerToPeerSignaling::Topic, PeerToPeerSignaling::TransportInfoSubtopic,
                               PeerToPeerTransportInfoRequestContentRecord(m_id, contentName, bytes));
}

void PeerToPeerSessionBase::TerminateImpl(PeerToPeerTerminationReason reason)
{
    // In Idle this side has sent neither request nor result. An initiator therefore ends silently,
    // since its peer has not heard of the session, while a responder still owes an answer if a
    // request was stored.
    if (m_state == PeerToPeerSessionState::Idle)
    {
        // A responder that has not taken the peer's initiate request refuses it.
        if (m_initiateMessageId)
            m_sender->AsyncSendError(m_peer, *m_initiateMessageId, MakeTerminationReasonErrorCode(reason));
    }
    else if (!m_terminatedByPeer && reason != PeerToPeerTerminationReason::PeerOffline)
    {
        // Nothing reaches a peer that is offline.
        m_sender->AsyncSendRequest(m_peer, PeerToPeerSignaling::Topic, PeerToPeerSignaling::TerminateSubtopic,
                                   PeerToPeerTerminateRequestContentRecord(m_id, reason));
    }
    // The hook for the state change runs before the reason is stored below; the derived class
    // learns the reason only from OnTerminated.
    ChangeState(PeerToPeerSessionState::Terminated);
    // The first reason wins. If the owner ended with Canceled and a result arrives later,
    // ProcessInitiateContent passes OutOfOrderRequest, yet OnTerminated is called again with
    // Canceled.
    if (m_terminationReason == PeerToPeerTerminationReason::Success)
        m_terminationReason = reason;
    OnTerminated(m_terminationReason);
}

void PeerToPeerSessionBase::ChangeState(PeerToPeerSessionState state)
{
    if (m_state == state)
        return;
    // Assigned before the hook, which can re-enter ChangeState: a nested call must compare against
    // the new state, not the old one.
    m_state = state;
    OnStateChanged();
}

void PeerToPeerSessionBase::OnInitiateResult(const EndpointAddress&, const EndpointMessageId&,
                                             const boost::shared_ptr<Utility::SimpleBuffer>& content)
{
    Threading::ScopedLock lock(m_mutex);
    // A result that does not parse throws to the transaction manager, which logs it;
    // the session stays where it is.
    const PeerToPeerInitiateRequestResultContentRecord record(content ? Utility::ConstBufferDescriptor(*content)
                                                                      : Utility::ConstBufferDescriptor());
    // From here the result takes the same path as a responder's initiate request; the role decides
    // which state is expected and which comes next.
    ProcessInitiateContent(record);
}

void PeerToPeerSessionBase::OnInitiateError(const EndpointAddress&, const EndpointMessageId&,
                                            const boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    // An error that arrives after the end is dropped, since the request it answers no longer
    // matters.
    if (m_state != PeerToPeerSessionState::Terminated)
        TerminateImpl(ReasonOfInitiateError(error));
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
