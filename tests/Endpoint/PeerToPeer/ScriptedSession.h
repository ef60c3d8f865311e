/*
 * Drives the session base through a full exchange with a single content, number 1, whose
 * information comes from and goes to the scripted transport. Outgoing, SendContent wraps the
 * transport's information in a content record and gives it to the base; incoming, the base's hooks
 * note the event first and then pass the peer's bytes to the transport, whose verdict they return.
 * The event list has a mutex of its own, apart from the session's, so hooks can write to it and a
 * test can read it whatever the session lock is doing.
 */
#pragma once

// A session over the session base with one content over a stand-in transport, for the
// tests of the signalling: it writes down every hook the base calls, in order, and
// sends its initiate request or result when the test says so, or as soon as its
// transports start (sendOnStart).
//
//   "start", "content SoleContent", "info SoleContent", "state 1", "terminated 5"

#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionBase.h"
#include "Endpoint/PeerToPeer/ScriptedTransport.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>
#include <boost/range/iterator_range.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class ScriptedSession : public Endpoint::PeerToPeer::PeerToPeerSessionBase
{
public:
    typedef Endpoint::PeerToPeer::PeerToPeerTerminationReason Reason;

    static const char* ContentName() { return "SoleContent"; }

    ScriptedSession(IO::io_service& service, const Endpoint::PeerToPeer::PeerToPeerSessionId& id,
                    Endpoint::PeerToPeer::PeerToPeerSessionRole role, const Endpoint::EndpointAddress& peer,
                    const Endpoint::IQueuedEndpointMessageSenderPtr& sender,
                    const boost::shared_ptr<ScriptedTransport>& transport, const std::string& application = "TestApp",
                    const std::string& applicationContent = "app-content")
        : PeerToPeerSessionBase(service, id, role, peer, sender, application,
                                Utility::SerializableBuffer(
                                    Utility::ConstBufferDescriptor(applicationContent.data(), applicationContent.size())))
        , transport(transport)
    {
    }

    // What ProcessContent answers before it asks the transport.
    Reason contentReason = Reason::Success;
    // Read in StartTransports, so it has to be set before the base starts the transports.
    bool sendOnStart = false;
    const boost::shared_ptr<ScriptedTransport> transport;

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        return m_events;
    }

    // The initiate request or the result, with the one content.
    void Send()
    {
        Threading::ScopedLock lock(GetMutex());
        SendContent();
    }
    // Sends the given bytes as they are, under the sole content's name; the transport is not asked
    // for its information here.
    void SendInfo(const std::string& bytes)
    {
        Threading::ScopedLock lock(GetMutex());
        SendTransportInfo(ContentName(), boost::make_shared<Utility::SimpleBuffer>(bytes));
    }

private:
    void Note(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_events.push_back(event);
    }

    // Takes no lock itself: Send locks the session mutex first, while StartTransports calls it
    // directly from within the hook.
    void SendContent()
    {
        // A named local, so that the bytes stay alive for the descriptor over them until the send
        // below has returned.
        const Utility::SimpleBuffer info = transport->GetTransportInfo();
        const Endpoint::PeerToPeer::PeerToPeerContentRecord content(
            ContentName(), "RawChannel", Utility::SerializableBuffer(Utility::ConstBufferDescriptor()),
            transport->GetName(), Utility::SerializableBuffer(Utility::ConstBufferDescriptor(info)));
        // A pointer pair over one local record makes a range of exactly one content, valid for the
        // length of this call.
        SendInitiateOrResult(boost::make_iterator_range(&content, &content + 1));
    }

    // Contents are numbered from 1; another number, 0 included, gets an empty pointer.
    Endpoint::PeerToPeer::IPeerToPeerTransportPtr GetContentTransport(int content) override
    {
        return content == 1 ? transport : Endpoint::PeerToPeer::IPeerToPeerTransportPtr();
    }
    void StartTransports() override
    {
        Note("start");
        // The handler passed is empty, so this session takes no reports from its transport.
        // Starting comes before the send, so with sendOnStart the information is read from a
        // transport already started.
        transport->Start(Endpoint::PeerToPeer::IPeerToPeerTransportHandlerPtr());
        if (sendOnStart)
            SendContent();
    }
    Reason ProcessContent(const Endpoint::PeerToPeer::PeerToPeerContentRecordRange& contents) override
    {
        for (const Endpoint::PeerToPeer::PeerToPeerContentRecord& content : contents)
        {
            // Noted before either check, so a refused content still shows. With two contents and a
            // contentReason other than Success, one "content" event is written, the transport sees
            // no bytes and the second content is not reached. An empty range gives Success and no
            // event.
            Note("content " + content.GetName());
            if (contentReason != Reason::Success)
                return contentReason;
            const Reason reason = transport->HandleTransportInfo(content.GetTransportInfo());
            if (reason != Reason::Success)
                return reason;
        }
        return Reason::Success;
    }
    // The name is recorded but not checked, and contentReason plays no part: information for an
    // unknown content also goes to the sole transport.
    Reason ProcessTransportInfo(const Utility::Utf8String& contentName, Utility::ConstBufferDescriptor info) override
    {
        Note("info " + contentName);
        return transport->HandleTransportInfo(info);
    }
    void OnTerminated(Reason reason) override { Note("terminated " + std::to_string(static_cast<int>(reason))); }
    // The hook is given no state, so it reads the current one; the number is the enumerator's
    // value.
    void OnStateChanged() override { Note("state " + std::to_string(static_cast<int>(GetStateLocked()))); }

    std::mutex m_eventMutex;
    std::vector<std::string> m_events;
};

} // namespace Testing
} // namespace Tavrin
