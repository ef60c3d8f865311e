#pragma once

#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSession.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Text/StringTypes.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Utility {
class ISerializable;
}
namespace Endpoint {
namespace PeerToPeer {

// The signalling of a session: its identity, its state machine and every message it
// exchanges with its peer through the edge (initiate and its result, transport
// information, terminate). The contents and their transports are the derived class's,
// through six hooks that run with the session's mutex held; the derived class calls
// back (SendInitiateOrResult, SendTransportInfo) with the mutex held too.
//
// The initiator's initiate request expects its result within 15 s; no result, or an
// error answer, ends the session with SignalingError (RejectedByPeer for a Rejected
// refusal that kept its category, PeerOffline when the peer cannot be reached, in
// which case no terminate goes out). A responder refuses what it cannot take by
// answering the initiate request with the reason as an edge error, which reaches the
// initiator as the reason's generic errno.
//
// Always owned by a shared pointer: the answers to the initiate request hold the
// session weakly, and are dropped once it is gone.
class PeerToPeerSessionBase : public IPeerToPeerSession, public boost::enable_shared_from_this<PeerToPeerSessionBase>
{
public:
    ~PeerToPeerSessionBase() override;

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() const override { return m_lockLevel; }
    PeerToPeerSessionState GetState() const override;
    bool IsConnected(int content, int component) override;
    void Accept(IPeerToPeerTransportVisitor& visitor) override;

protected:
    // Serialises the application content once.
    PeerToPeerSessionBase(IO::io_service& service, const PeerToPeerSessionId& id, PeerToPeerSessionRole role,
                          const EndpointAddress& peer, const IQueuedEndpointMessageSenderPtr& sender,
                          const Utility::Utf8String& application, const Utility::ISerializable& content);

    // The hooks; each runs with the session's mutex held.

    // The content's transport, empty when it has none.
    virtual IPeerToPeerTransportPtr GetContentTransport(int content) = 0;
    // From Start, and from a responder once it has accepted the initiate request.
    virtual void StartTransports() = 0;
    // The contents of the peer's initiate request or result; Success accepts them.
    virtual PeerToPeerTerminationReason ProcessContent(const PeerToPeerContentRecordRange& contents) = 0;
    // One transport information of the peer; Success accepts it.
    virtual PeerToPeerTerminationReason ProcessTransportInfo(const Utility::Utf8String& contentName,
                                                             Utility::ConstBufferDescriptor info) = 0;
    // At the end of every termination, with the first reason other than Success that
    // was stored (Success when there was none); a late answer can call it again.
    virtual void OnTerminated(PeerToPeerTerminationReason reason) = 0;
    // After every change of the state.
    virtual void OnStateChanged() = 0;

    // For the derived class, with the mutex held.

    // The initiate request (initiator) or the result (responder) with these contents.
    void SendInitiateOrResult(const PeerToPeerContentRecordRange& contents);
    // "transport-info:1" for the content, unless the session has ended.
    void SendTransportInfo(const Utility::Utf8String& contentName, const boost::shared_ptr<Utility::SimpleBuffer>& info);
    PeerToPeerSessionState GetStateLocked() const { return m_state; }
    // Whether the peer's terminate request ended the session.
    bool IsTerminatedByPeerLocked() const { return m_terminatedByPeer; }
    // The session's mutex, at GetLockLevel().
    Utility::HierarchicalMutex& GetMutex() const { return m_mutex; }

    // Terminate; takes the mutex. A derived class that overrides it calls it first,
    // without the mutex.
    void DoTerminate(PeerToPeerTerminationReason reason) override;

private:
    PeerToPeerSessionId DoGetId() const override { return m_id; }
    EndpointAddress DoGetPeerAddress() const override { return m_peer; }
    void DoHandleInitiateRequest(const EndpointMessageId& id,
                                 const PeerToPeerInitiateRequestResultContentRecord& content) override;
    void DoHandleTransportInfoRequest(const EndpointMessageId& id,
                                      const PeerToPeerTransportInfoRequestContentRecord& content) override;
    void DoHandleTerminateRequest(const EndpointMessageId& id,
                                  const PeerToPeerTerminateRequestContentRecord& content) override;
    PeerToPeerSessionRole DoGetRole() const override { return m_role; }
    void DoStart() override;

    // The common step of the initiate request and its result.
    void ProcessInitiateContent(const PeerToPeerInitiateRequestResultContentRecord& record);
    PeerToPeerTerminationReason ProcessPeerContent(const PeerToPeerInitiateRequestResultContentRecord& record);
    void TerminateImpl(PeerToPeerTerminationReason reason);
    // Sets the state and tells the derived class, unless the state is already that.
    void ChangeState(PeerToPeerSessionState state);

    void OnInitiateResult(const EndpointAddress& from, const EndpointMessageId& id,
                          const boost::shared_ptr<Utility::SimpleBuffer>& content);
    void OnInitiateError(const EndpointAddress& from, const EndpointMessageId& id,
                         const boost::system::error_code& error);

    const int m_lockLevel;
    mutable Utility::HierarchicalMutex m_mutex;
    const PeerToPeerSessionId m_id;
    const PeerToPeerSessionRole m_role;
    const EndpointAddress m_peer;
    const IQueuedEndpointMessageSenderPtr m_sender;
    const Utility::Utf8String m_application;
    const boost::shared_ptr<Utility::SimpleBuffer> m_applicationContent;
    IO::io_service& m_service;
    // The peer's initiate request, which a responder answers.
    boost::optional<EndpointMessageId> m_initiateMessageId;
    PeerToPeerSessionState m_state;
    // Success until the first other reason, which then stays.
    PeerToPeerTerminationReason m_terminationReason;
    bool m_terminatedByPeer;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
