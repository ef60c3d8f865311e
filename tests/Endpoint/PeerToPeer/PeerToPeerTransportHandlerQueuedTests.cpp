// The transport handler queue: reports reach the owner in order, one at a time, off
// the reporter's stack, with the information bytes as they were at the call.
#include "Endpoint/PeerToPeer/PeerToPeerTransportHandlerQueued.h"

#include "Endpoint/PeerToPeer/ScriptedTransport.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::ScriptedTransport;

// Writes down each report with the transport's name; notes any report that starts
// while another is still running.
class RecordingOwner : public IPeerToPeerTransportHandler
{
public:
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    std::atomic<int> overlaps{0};
    // Outlives the owner.
    const std::shared_ptr<std::atomic<int>> delivered = std::make_shared<std::atomic<int>>(0);

private:
    void Note(const boost::shared_ptr<IPeerToPeerTransport>& transport, const std::string& report)
    {
        if (m_inside.exchange(true))
            ++overlaps;
        // Give a second report every chance to start meanwhile.
        for (int i = 0; i < 100; ++i)
            std::this_thread::yield();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.push_back(transport->GetName() + " " + report);
        }
        ++*delivered;
        m_inside = false;
    }

    void CandidateGatheringCompleteImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override
    {
        Note(transport, "gathered");
    }
    void TransportConnectedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override
    {
        Note(transport, "connected");
    }
    void TransportModifiedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override
    {
        Note(transport, "modified");
    }
    void TransportFailedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override
    {
        Note(transport, "failed");
    }
    void HaveTransportInfoImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport,
                               Utility::ConstBufferDescriptor info) override
    {
        Note(transport, "info " + std::string(reinterpret_cast<const char*>(info.data), info.size));
    }

    std::atomic<bool> m_inside{false};
    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

struct TransportHandlerQueue : ::testing::Test
{
    boost::asio::io_service service;
    boost::shared_ptr<RecordingOwner> owner = boost::make_shared<RecordingOwner>();
    boost::shared_ptr<PeerToPeerTransportHandlerQueued> queue =
        boost::make_shared<PeerToPeerTransportHandlerQueued>(service, owner);
    boost::shared_ptr<ScriptedTransport> ice = boost::make_shared<ScriptedTransport>(service, "ICE");
    boost::shared_ptr<ScriptedTransport> relay = boost::make_shared<ScriptedTransport>(service, "Relay");

    // Raises transport information from a buffer that is overwritten and freed as soon
    // as the call returns, as a transport reusing its buffer would.
    void RaiseInfo(const boost::shared_ptr<ScriptedTransport>& transport, const std::string& text)
    {
        std::unique_ptr<std::string> bytes(new std::string(text));
        queue->HaveTransportInfo(transport, Utility::ConstBufferDescriptor(bytes->data(), bytes->size()));
        bytes->assign(bytes->size(), 'X');
        bytes.reset();
    }

    // Several threads serve the service, so that reports could overlap if the queue
    // let them.
    void RunOnThreads()
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([this] { service.run(); });
        for (std::thread& thread : threads)
            thread.join();
        service.restart();
    }
};

TEST_F(TransportHandlerQueue, FiveReportsArriveInOrderOneAtATimeWithTheInfoBytesOfTheCall)
{
    queue->CandidateGatheringComplete(ice);
    RaiseInfo(ice, "candidates");
    queue->TransportConnected(ice);
    queue->TransportModified(ice);
    queue->TransportFailed(ice);
    EXPECT_EQ(owner->Reports(), std::vector<std::string>{}) << "never on the stack of the report";
    RunOnThreads();
    EXPECT_EQ(owner->Reports(), (std::vector<std::string>{"ICE gathered", "ICE info candidates", "ICE connected",
                                                          "ICE modified", "ICE failed"}));
    EXPECT_EQ(owner->overlaps, 0);
}

TEST_F(TransportHandlerQueue, ReportsOfSeveralTransportsSharingOneQueueArriveOneAtATimeInArrivalOrder)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
    {
        const boost::shared_ptr<ScriptedTransport>& transport = i % 2 ? relay : ice;
        RaiseInfo(transport, std::to_string(i));
        expected.push_back(transport->GetName() + " info " + std::to_string(i));
    }
    RunOnThreads();
    EXPECT_EQ(owner->Reports(), expected);
    EXPECT_EQ(owner->overlaps, 0);
}

TEST_F(TransportHandlerQueue, ReportRaisedAfterTheOwnerIsGoneIsDroppedAndOneRaisedBeforeStillArrives)
{
    const boost::weak_ptr<RecordingOwner> watched = owner;
    queue->TransportConnected(ice);
    const std::shared_ptr<std::atomic<int>> delivered = owner->delivered;
    // The queued report holds the owner: it lives until the report has run.
    owner.reset();
    ASSERT_FALSE(watched.expired());
    service.poll();
    EXPECT_EQ(*delivered, 1);
    EXPECT_TRUE(watched.expired()) << "let go once the report has run";
    service.restart();

    queue->TransportFailed(ice);
    RaiseInfo(ice, "late");
    EXPECT_EQ(service.poll(), 0u) << "nothing queued for an owner that is gone";
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
