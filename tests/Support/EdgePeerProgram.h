#pragma once

// What the test peer programs (TcpRelayPeer, DriftwellPeer) share: logging at Info
// into the test's folder, the local edge's CA, sessions over the edge relay alone
// unless ICE is asked for (most tests have no STUN server and no second host), four
// I/O threads on the process's service; the wait for the endpoint's first edge
// connection and the endpoint's stop at the end.

#include "Endpoint/Endpoint.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LoggingService.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class EdgePeerProgram
{
public:
    // With ice, sessions run ICE beside the relay, asking stunServer (when not empty).
    EdgePeerProgram(const std::string& name, const std::string& logFolder, const std::string& caFile,
                    bool ice = false, const std::string& stunServer = std::string())
    {
        Utility::LoggingService::Instance()->Configure(Utility::LoggingModeConfigured, Utility::LogLevel::Info,
                                                      logFolder, name, 64 * 1024 * 1024, 2);
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, caFile);
        Utility::ConfigurationManager::Instance()->Set(
            "Tavrin.Library.Endpoint.PeerToPeer.PeerToPeerSessionRawStreamChannel.IceDisabled", ice ? "false" : "true");
        if (!stunServer.empty())
            Utility::ConfigurationManager::Instance()->Set(
                "Tavrin.Library.Endpoint.PeerToPeer.PeerToPeerSessionRawStreamChannel.StunServer", stunServer);
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        m_guard.reset(new IO::IOWorkGuard(service));
        for (int i = 0; i < 4; ++i)
        {
            m_threads.push_back(boost::make_shared<IO::IOThread>(service));
            m_threads.back()->Start();
        }
    }

    // A line on standard output, flushed.
    static void Say(const std::string& line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    // Starts the endpoint and waits for its first edge connection: false when it is
    // not up within 30 s.
    static bool StartAndWaitForConnection(const Endpoint::IEndpointPtr& endpoint)
    {
        const auto connected = std::make_shared<std::promise<void>>();
        const auto once = std::make_shared<std::once_flag>();
        endpoint->GetEventMediator()->SubscribeConnected(
            Endpoint::MakeEventSlot<Endpoint::IEndpointEventMediator::ConnectedSignature>(
                [connected, once](const Endpoint::EndpointAddress&, const Net::WebSocketUri&) {
                    std::call_once(*once, [&] { connected->set_value(); });
                }));
        endpoint->Start();
        return connected->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    // Stops the endpoint (its edge connection closed within 500 ms, waited for at most
    // 10 s), then lets the I/O threads run out.
    void StopAndJoin(const Endpoint::IEndpointPtr& endpoint)
    {
        std::promise<void> stopped;
        endpoint->AsyncStop(boost::chrono::milliseconds(500),
                            [&stopped](const boost::system::error_code&) { stopped.set_value(); });
        stopped.get_future().wait_for(std::chrono::seconds(10));
        m_guard.reset();
        for (const boost::shared_ptr<IO::IOThread>& thread : m_threads)
            thread->Join();
    }

private:
    std::unique_ptr<IO::IOWorkGuard> m_guard;
    std::vector<boost::shared_ptr<IO::IOThread>> m_threads;
};

} // namespace Testing
} // namespace Tavrin
