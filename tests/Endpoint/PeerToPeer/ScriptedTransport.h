#pragma once

// A stand-in transport for the tests of sessions: it records what the session asks of
// it, answers as the test sets it up, and raises the reports the test asks for
// through the handler the session gave it.

#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"

#include <boost/enable_shared_from_this.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Testing {

class ScriptedTransport : public Endpoint::PeerToPeer::IPeerToPeerTransport,
                          public boost::enable_shared_from_this<ScriptedTransport>
{
public:
    ScriptedTransport(IO::io_service& service, const std::string& name = "MCC") : m_service(service), m_name(name) {}

    // How the transport answers.
    Endpoint::PeerToPeer::PeerToPeerTerminationReason infoReason = Endpoint::PeerToPeer::PeerToPeerTerminationReason::Success;
    // Reads the peer's information as multiple-connection information, as the
    // session's real transport does (bytes that do not parse throw).
    bool readsMultipleConnectionInfo = false;
    std::string info = "local-info";
    bool connected = false;

    // What the session did.
    std::vector<std::string> peerInfo;
    int starts = 0;
    int closes = 0;
    int aborts = 0;
    std::vector<std::pair<int, int>> accepts;

    const Endpoint::PeerToPeer::IPeerToPeerTransportHandlerPtr& Handler() const { return m_handler; }

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() override { return 5; }
    Utility::Utf8String GetDisplayName() const override { return m_name; }

private:
    Utility::Utf8String GetNameImpl() const override { return m_name; }
    void StartImpl(const Endpoint::PeerToPeer::IPeerToPeerTransportHandlerPtr& handler) override
    {
        ++starts;
        m_handler = handler;
    }
    Endpoint::PeerToPeer::PeerToPeerTerminationReason HandleTransportInfoImpl(Utility::ConstBufferDescriptor bytes) override
    {
        peerInfo.emplace_back(reinterpret_cast<const char*>(bytes.data), bytes.size);
        if (readsMultipleConnectionInfo)
            Endpoint::PeerToPeer::PeerToPeerTransportInfoMultipleConnectionRecord record(bytes);
        return infoReason;
    }
    Utility::SimpleBuffer GetTransportInfoImpl() override { return Utility::SimpleBuffer(info); }
    bool IsConnectedImpl(int component) override { return connected && component == 1; }
    void CloseImpl() override { ++closes; }
    void AbortImpl() override { ++aborts; }
    void AcceptImpl(int content, int component, Endpoint::PeerToPeer::IPeerToPeerTransportVisitor&) override
    {
        accepts.emplace_back(content, component);
    }

    IO::io_service& m_service;
    const std::string m_name;
    Endpoint::PeerToPeer::IPeerToPeerTransportHandlerPtr m_handler;
};

} // namespace Testing
} // namespace Tavrin
