/*
 * Turns the callbacks of a transport into lines of text that a test can compare. Every callback
 * ends in Note, which appends one line, while information also leaves its bytes in a second list,
 * one entry per "info" line. One mutex guards both lists, and readers get copies, so a test may
 * look while reports are still arriving.
 */
#pragma once
// A transport owner for the tests of transports: writes down each report as
// "<transport name> gathered|connected|modified|failed|info <bytes>", in order.
#include "Endpoint/PeerToPeer/IPeerToPeerTransport.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"

#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class RecordingTransportHandler : public Endpoint::PeerToPeer::IPeerToPeerTransportHandler
{
public:
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }
    // The bytes of each "info" report, in order.
    std::vector<std::string> Infos()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_infos;
    }

private:
    typedef boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerTransport> TransportPtr;

    // Locks the mutex itself, so a caller must have released it first.
    void Note(const TransportPtr& transport, const std::string& report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(transport->GetName() + " " + report);
    }
    void CandidateGatheringCompleteImpl(const TransportPtr& transport) override { Note(transport, "gathered"); }
    void TransportConnectedImpl(const TransportPtr& transport) override { Note(transport, "connected"); }
    void TransportModifiedImpl(const TransportPtr& transport) override { Note(transport, "modified"); }
    void TransportFailedImpl(const TransportPtr& transport) override { Note(transport, "failed"); }
    void HaveTransportInfoImpl(const TransportPtr& transport, Utility::ConstBufferDescriptor info) override
    {
        {
            // The inner block releases the lock before Note takes it again. Storing the bytes
            // first means that whoever sees an "info" line also finds its bytes.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied, because info is only a view of bytes owned by the caller.
            m_infos.emplace_back(reinterpret_cast<const char*>(info.data), info.size);
        }
        Note(transport, "info");
    }

    std::mutex m_mutex;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_infos;
};

} // namespace Testing
} // namespace Tavrin
