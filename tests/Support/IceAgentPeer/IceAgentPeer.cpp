// Our ICE agent in a process of its own, for the interop tests: it speaks the JSON
// lines of tests/Support/IcePeers/nice_ice_peer.c (events on standard output,
// commands on standard input, one object with a "type" field per line), so that a
// test pairs it with libnice, aioice or another of itself between two network
// namespaces. It runs inside its namespace (`ip netns exec`): its sockets are the
// namespace's, whichever I/O thread makes them.
//
// Events:   {"type":"credentials","ufrag":"..","pwd":".."}
//           {"type":"candidate","sdp":"candidate:..."}
//           {"type":"gathering-done"}
//           {"type":"state","state":"connected"|"failed"}
//           {"type":"selected","local":"udp 10.77.0.1:5000","remote":"udp 10.77.0.2:6000",
//            "localType":"host","remoteType":"srflx"}   (an ICE-TCP pair adds
//            "localTcpType" and "remoteTcpType": "active", "passive" or "so")
//           {"type":"received","intact":N,"bad":M}   (once N distinct sequence numbers
//                                                     arrived intact; a repeat is neither)
//           {"type":"bulk-sent","bytes":N,"sha256":".."}      (TCP: the stream took all N)
//           {"type":"bulk-received","bytes":N,"sha256":".."}  (TCP: the first N bytes came)
// Commands: {"type":"credentials","ufrag":"..","pwd":".."}
//           {"type":"candidate","sdp":"candidate:..."}
//           {"type":"candidates-done"}                (then the checks start)
//           {"type":"send","count":N,"size":S,"rounds":R}
//                                                    (N datagrams of S bytes, one a
//                                                     millisecond, the whole run R times
//                                                     over; R is 1 unless given)
//           {"type":"expect","count":N}              (report "received" at N)
//           {"type":"bulk-send","bytes":N,"seed":S}  (TCP: N seeded bytes through the
//                                                     stream component)
//           {"type":"bulk-expect","bytes":N}         (TCP: report "bulk-received" at N)
//
// Usage: IceAgentPeer --address IP [--controlling] [--log-folder DIR] [--stun-server IP:PORT]
//                     [--turn-server IP:PORT --turn-credentials REALM:USER:PASSWORD]
//                     [--peer-to-peer-disabled] [--candidates N] [--tcp [--no-address-reuse]]
// A link-local IPv6 address names its interface: fe80::1%va. A STUN server adds the
// UDP STUN-server gatherer (server-reflexive candidates), a TURN server the UDP
// TURN-server gatherer (relayed ones); with peer-to-peer disabled only pairs with a
// relayed candidate are checked. "gathering-done" comes once N local candidates
// were reported (the first batch without --candidates). Closing its input stops the agent and ends the
// program with status 0; bad arguments end it with 2.
//
// With --tcp the agent gathers the ICE-TCP host candidates alone (Active, Passive and
// Simultaneous-open, signalled with their "tcptype"), and a connected pair's stream
// component carries the bulk commands' bytes, whose SHA-256 both ends report; the
// selected event then names the two TCP types too ("localTcpType", "remoteTcpType").
// --no-address-reuse turns address reuse off, as where a platform lacks it: Active
// candidates carry port 9 and there are no Simultaneous-open ones.

#include "IO/IOService.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "IO/Channels/IMessageChannel.h"
#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Sockets/AddressReuse.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LoggingService.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;

std::mutex outputMutex;

void Emit(const Json::Value& event)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string line = Json::writeString(builder, event) + "\n";
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

Json::Value Event(const char* type)
{
    Json::Value event;
    event["type"] = type;
    return event;
}

// The address as the other peers print it: without an IPv6 scope.
std::string AddressText(const Stun::StunAddress& address)
{
    boost::asio::ip::address plain = address.GetAddress();
    if (plain.is_v6())
    {
        boost::asio::ip::address_v6 v6 = plain.to_v6();
        v6.scope_id(0);
        plain = v6;
    }
    return plain.to_string();
}

std::string EndPointText(const IIceCandidatePtr& candidate)
{
    return std::string(candidate->GetTransport() == Stun::StunProtocolType::Tcp ? "tcp " : "udp ") +
           AddressText(candidate->GetEndPoint()) + ":" + std::to_string(candidate->GetPort());
}

// The SDP word of a TCP type (RFC 6544); empty for a UDP candidate.
std::string SdpTcpType(const IIceCandidatePtr& candidate)
{
    const boost::optional<IceTcpType> type = candidate->GetTcpType();
    if (!type)
        return "";
    switch (*type)
    {
    case IceTcpType::Active: return "active";
    case IceTcpType::Passive: return "passive";
    default: return "so";
    }
}

const char* SdpType(IceCandidateType type)
{
    switch (type)
    {
    case IceCandidateType::ServerReflexive: return "srflx";
    case IceCandidateType::PeerReflexive: return "prflx";
    case IceCandidateType::Relayed: return "relay";
    default: return "host";
    }
}

std::string Sdp(const IIceCandidatePtr& candidate)
{
    const bool tcp = candidate->GetTransport() == Stun::StunProtocolType::Tcp;
    std::string text = "candidate:" + candidate->GetFoundation() + " " + std::to_string(candidate->GetComponentId()) +
                       (tcp ? " TCP " : " UDP ") + std::to_string(candidate->GetPriority()) + " " +
                       AddressText(candidate->GetEndPoint()) + " " + std::to_string(candidate->GetPort()) + " typ " +
                       SdpType(candidate->GetType());
    if (candidate->GetType() != IceCandidateType::Host)
        text += " raddr " + AddressText(candidate->GetRelatedEndPoint()) + " rport " +
                std::to_string(candidate->GetRelatedPort());
    if (tcp)
        text += " tcptype " + SdpTcpType(candidate);
    return text;
}

// A candidate of the SDP form "candidate:F C udp P ADDRESS PORT typ T [raddr A rport P]",
// or a TCP one with "tcptype active|passive|so" among its trailing pairs; null for
// anything else.
IIceCandidatePtr ParseCandidate(const std::string& sdp)
{
    const std::string prefix = "candidate:";
    std::istringstream in(sdp.compare(0, prefix.size(), prefix) == 0 ? sdp.substr(prefix.size()) : sdp);
    std::string foundation, transport, address, typ, type;
    int component = 0;
    std::uint32_t priority = 0;
    unsigned port = 0;
    if (!(in >> foundation >> component >> transport >> priority >> address >> port >> typ >> type) ||
        typ != "typ" || port > 65535)
        return IIceCandidatePtr();
    const bool tcp = transport == "TCP" || transport == "tcp";
    if (!tcp && transport != "UDP" && transport != "udp")
        return IIceCandidatePtr();
    IceCandidateType kind = IceCandidateType::Host;
    if (type == "srflx")
        kind = IceCandidateType::ServerReflexive;
    else if (type == "prflx")
        kind = IceCandidateType::PeerReflexive;
    else if (type == "relay")
        kind = IceCandidateType::Relayed;
    else if (type != "host")
        return IIceCandidatePtr();
    boost::system::error_code error;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(address, error);
    if (error)
        return IIceCandidatePtr();
    Stun::StunAddress related(ip);
    unsigned relatedPort = port;
    boost::optional<IceTcpType> tcpType;
    std::string key, value;
    while (in >> key >> value)
    {
        if (key == "raddr")
        {
            const boost::asio::ip::address relatedIp = boost::asio::ip::make_address(value, error);
            if (!error)
                related = Stun::StunAddress(relatedIp);
        }
        else if (key == "rport")
            relatedPort = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10)) & 0xFFFF;
        else if (key == "tcptype" && value == "active")
            tcpType = IceTcpType::Active;
        else if (key == "tcptype" && value == "passive")
            tcpType = IceTcpType::Passive;
        else if (key == "tcptype" && value == "so")
            tcpType = IceTcpType::Simultaneous;
    }
    if (tcp != static_cast<bool>(tcpType))
        return IIceCandidatePtr();
    return boost::make_shared<IceCandidate>(1, component, foundation,
                                            tcp ? Stun::StunProtocolType::Tcp : Stun::StunProtocolType::Udp, kind, tcpType,
                                            priority, Stun::StunAddress(ip), static_cast<std::uint16_t>(port), related,
                                            static_cast<std::uint16_t>(relatedPort));
}

// Byte i of datagram s is (s * 31 + i) mod 256 after its 4-byte sequence number, as the
// other peers make them.
void Fill(std::vector<std::uint8_t>& bytes, std::uint32_t sequence)
{
    std::memcpy(bytes.data(), &sequence, sizeof(sequence));
    for (std::size_t i = sizeof(sequence); i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(sequence * 31u + static_cast<unsigned>(i));
}

// The bulk bytes: xorshift32 from the seed, four bytes a step, so that a reordered or
// repeated stretch changes the digest.
class BulkBytes
{
public:
    explicit BulkBytes(std::uint32_t seed) : m_state(seed == 0 ? 0x9E3779B9u : seed) {}

    void Next(std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); i += 4)
        {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 17;
            m_state ^= m_state << 5;
            for (std::size_t j = 0; j < 4 && i + j < bytes.size(); ++j)
                bytes[i + j] = static_cast<std::uint8_t>(m_state >> (8 * j));
        }
    }

private:
    std::uint32_t m_state;
};

std::string Hex(const Utility::SimpleBuffer& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < digest.GetSize(); ++i)
    {
        text += digits[digest.GetData()[i] >> 4];
        text += digits[digest.GetData()[i] & 15];
    }
    return text;
}

class Peer : public IIceAgentHandler, public boost::enable_shared_from_this<Peer>
{
public:
    Peer() { m_bulkDigest.Init(); }

    void SetAgent(const IceAgentPtr& agent) { m_agent = agent; }

    // Candidates come in batches, one a gatherer, and the agent reports them complete
    // only once its checks run: "gathering-done" follows the batch that brings the
    // count to the number wanted (the first batch when none is).
    void WantCandidates(std::size_t count) { m_wanted = count; }

    void OnLocalCandidates(std::int32_t, const std::vector<IIceCandidatePtr>& candidates) override
    {
        bool first = false;
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_gathered)
                return;
            first = m_emitted == 0;
            m_emitted += candidates.size();
            done = m_emitted >= m_wanted;
            m_gathered = done;
        }
        const IceAgentPtr agent = m_agent.lock();
        if (!agent)
            return;
        if (first)
        {
            Json::Value credentials = Event("credentials");
            credentials["ufrag"] = agent->GetLocalUserName();
            credentials["pwd"] = agent->GetLocalPassword();
            Emit(credentials);
        }
        for (const IIceCandidatePtr& candidate : candidates)
        {
            Json::Value line = Event("candidate");
            line["sdp"] = Sdp(candidate);
            Emit(line);
        }
        if (done)
            Emit(Event("gathering-done"));
    }

    void OnLocalCandidatesComplete(std::int32_t) override {}

    void OnConnected(std::int32_t, const IIceCandidatePtr& local, const IIceCandidatePtr& remote) override
    {
        Json::Value selected = Event("selected");
        selected["local"] = EndPointText(local);
        selected["remote"] = EndPointText(remote);
        selected["localType"] = SdpType(local->GetType());
        selected["remoteType"] = SdpType(remote->GetType());
        const bool tcp = local->GetTransport() == Stun::StunProtocolType::Tcp;
        if (tcp)
        {
            selected["localTcpType"] = SdpTcpType(local);
            selected["remoteTcpType"] = SdpTcpType(remote);
        }
        Emit(selected);
        const IceAgentPtr agent = m_agent.lock();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (tcp)
                m_stream = agent ? agent->GetStreamChannel(1, 1) : IO::Channels::IStreamChannelPtr();
            else
                m_channel = agent ? agent->GetMessageChannel(1, 1) : IO::Channels::IMessageChannelPtr();
        }
        Json::Value state = Event("state");
        state["state"] = "connected";
        Emit(state);
        if (tcp)
            ReadStream();
        else
            Read();
    }

    void OnFailed(std::int32_t) override
    {
        Json::Value state = Event("state");
        state["state"] = "failed";
        Emit(state);
    }

    void Expect(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_expected = count;
        ReportLocked();
    }

    // N datagrams of size bytes, one a millisecond, each write waited for; the whole run
    // rounds times over, or until Stop.
    void Send(int count, int size, int rounds)
    {
        const IO::Channels::IMessageChannelPtr channel = Channel();
        if (!channel || count < 1 || count > 65536 || size < 4 || size > 65507 || rounds < 1 || rounds > 100)
        {
            std::fprintf(stderr, "send refused\n");
            return;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        for (int sent = 0; sent < count * rounds && !m_stopped; ++sent)
        {
            const int sequence = sent % count;
            Fill(bytes, static_cast<std::uint32_t>(sequence));
            const auto written = std::make_shared<std::promise<boost::system::error_code>>();
            channel->async_write_message(boost::asio::buffer(bytes),
                                         [written](const boost::system::error_code& error, std::size_t) {
                                             written->set_value(error);
                                         });
            const boost::system::error_code error = written->get_future().get();
            if (error)
                std::fprintf(stderr, "send %d failed: %s\n", sequence, error.message().c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Reports "bulk-received" once count bytes came through the stream component.
    void ExpectBulk(std::uint64_t count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bulkExpected = count;
        ReportBulkLocked();
    }

    // count seeded bytes through the stream component, a mebibyte a write, each write
    // waited for; then "bulk-sent" with their digest.
    void SendBulk(std::uint64_t count, std::uint32_t seed)
    {
        IO::Channels::IStreamChannelPtr stream;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stream = m_stream;
        }
        if (!stream)
        {
            std::fprintf(stderr, "bulk send refused: no stream component\n");
            return;
        }
        Utility::HashAlgorithmSha256OpenSsl digest;
        digest.Init();
        BulkBytes source(seed);
        std::vector<std::uint8_t> bytes(1024 * 1024);
        std::uint64_t sent = 0;
        while (sent < count && !m_stopped)
        {
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count - sent, 1024 * 1024)));
            source.Next(bytes);
            digest.Update(bytes.data(), bytes.size());
            const auto written = std::make_shared<std::promise<boost::system::error_code>>();
            boost::asio::async_write(*stream, boost::asio::buffer(bytes),
                                     IO::Channels::IStreamChannel::transfer_all_unchunked_t(bytes.size()),
                                     [written](const boost::system::error_code& error, std::size_t) {
                                         written->set_value(error);
                                     });
            const boost::system::error_code error = written->get_future().get();
            if (error)
            {
                std::fprintf(stderr, "bulk send failed after %llu bytes: %s\n",
                             static_cast<unsigned long long>(sent), error.message().c_str());
                return;
            }
            sent += bytes.size();
        }
        Json::Value done = Event("bulk-sent");
        done["bytes"] = static_cast<Json::UInt64>(sent);
        done["sha256"] = Hex(digest.Final());
        Emit(done);
    }

    // The test closed our input: a sender still in its later rounds ends early.
    void Stop() { m_stopped = true; }

private:
    IO::Channels::IMessageChannelPtr Channel()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_channel;
    }

    void Read()
    {
        const IO::Channels::IMessageChannelPtr channel = Channel();
        if (!channel)
            return;
        const boost::shared_ptr<Peer> self = shared_from_this();
        channel->async_read_message(boost::asio::buffer(m_buffer),
                                    [self](const boost::system::error_code& error, std::size_t size) {
                                        if (error)
                                            return;
                                        self->OnDatagram(size);
                                        self->Read();
                                    });
    }

    void ReadStream()
    {
        IO::Channels::IStreamChannelPtr stream;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stream = m_stream;
        }
        if (!stream)
            return;
        const boost::shared_ptr<Peer> self = shared_from_this();
        stream->async_read_some(boost::asio::buffer(m_streamBuffer),
                                [self](const boost::system::error_code& error, std::size_t size) {
                                    self->OnStreamBytes(size);
                                    if (error)
                                    {
                                        if (error != boost::asio::error::operation_aborted)
                                            std::fprintf(stderr, "stream read ended: %s\n", error.message().c_str());
                                        return;
                                    }
                                    self->ReadStream();
                                });
    }

    // Bytes past the expected count (there should be none) are counted, not digested.
    void OnStreamBytes(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t digested = size;
        if (m_bulkExpected > 0 && m_bulkReceived + size > m_bulkExpected)
            digested = static_cast<std::size_t>(m_bulkExpected > m_bulkReceived ? m_bulkExpected - m_bulkReceived : 0);
        if (digested > 0 && !m_bulkReported)
            m_bulkDigest.Update(m_streamBuffer.data(), digested);
        m_bulkReceived += size;
        ReportBulkLocked();
    }

    void ReportBulkLocked()
    {
        if (m_bulkReported || m_bulkExpected == 0 || m_bulkReceived < m_bulkExpected)
            return;
        m_bulkReported = true;
        Json::Value received = Event("bulk-received");
        received["bytes"] = static_cast<Json::UInt64>(m_bulkReceived);
        received["sha256"] = Hex(m_bulkDigest.Final());
        Emit(received);
    }

    void OnDatagram(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::uint32_t sequence = 0;
        if (size < sizeof(sequence))
        {
            ++m_bad;
            return;
        }
        std::memcpy(&sequence, m_buffer.data(), sizeof(sequence));
        std::vector<std::uint8_t> wanted(size);
        Fill(wanted, sequence);
        if (sequence >= m_seen.size() || std::memcmp(wanted.data(), m_buffer.data(), size) != 0)
            ++m_bad;
        else if (!m_seen[sequence])
        {
            m_seen[sequence] = true;
            ++m_intact;
        }
        ReportLocked();
    }

    void ReportLocked()
    {
        if (m_reported || m_expected <= 0 || m_intact < m_expected)
            return;
        m_reported = true;
        Json::Value received = Event("received");
        received["intact"] = m_intact;
        received["bad"] = m_bad;
        Emit(received);
    }

    boost::weak_ptr<IceAgent> m_agent;
    std::mutex m_mutex;
    std::size_t m_wanted = 1;
    std::size_t m_emitted = 0;
    bool m_gathered = false;
    IO::Channels::IMessageChannelPtr m_channel;
    IO::Channels::IStreamChannelPtr m_stream;
    std::vector<std::uint8_t> m_streamBuffer = std::vector<std::uint8_t>(256 * 1024);
    Utility::HashAlgorithmSha256OpenSsl m_bulkDigest;
    std::uint64_t m_bulkExpected = 0;
    std::uint64_t m_bulkReceived = 0;
    bool m_bulkReported = false;
    std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(65536);
    std::vector<bool> m_seen = std::vector<bool>(65536);
    int m_expected = 0;
    int m_intact = 0;
    int m_bad = 0;
    bool m_reported = false;
    std::atomic<bool> m_stopped{false};
};

int Usage()
{
    std::fprintf(stderr, "usage: IceAgentPeer --address IP [--controlling] [--log-folder DIR] [--stun-server IP:PORT]\n"
                         "                    [--turn-server IP:PORT --turn-credentials REALM:USER:PASSWORD]\n"
                         "                    [--peer-to-peer-disabled] [--candidates N] [--tcp [--no-address-reuse]]\n");
    return 2;
}

// An IPv4 server as IP:PORT, by address alone: the test's namespaces have no resolver.
boost::optional<Stun::StunEndPoint> ParseServer(const std::string& text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return boost::none;
    boost::system::error_code error;
    const boost::asio::ip::address ip = boost::asio::ip::make_address(text.substr(0, colon), error);
    const unsigned long port = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
    if (error || !ip.is_v4() || port == 0 || port > 65535)
        return boost::none;
    return Stun::StunEndPoint(boost::asio::ip::udp::endpoint(ip, static_cast<std::uint16_t>(port)));
}

IceRemoteServersLocator LocatorFor(const Stun::StunEndPoint& server)
{
    return [server](const IceRemoteServersCallback& callback) {
        callback({boost::make_shared<IceRemoteServerEndPoint>(server, boost::none)});
    };
}

} // namespace

int main(int argc, char** argv)
{
    std::string address;
    std::string logFolder;
    bool controlling = false;
    boost::optional<Stun::StunEndPoint> stunServer;
    boost::optional<Stun::StunEndPoint> turnServer;
    std::string turnCredentials;
    bool peerToPeerDisabled = false;
    std::size_t candidates = 1;
    bool tcp = false;
    bool noAddressReuse = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--address" && i + 1 < argc)
            address = argv[++i];
        else if (argument == "--log-folder" && i + 1 < argc)
            logFolder = argv[++i];
        else if (argument == "--controlling")
            controlling = true;
        else if (argument == "--stun-server" && i + 1 < argc)
        {
            if (!(stunServer = ParseServer(argv[++i])))
                return Usage();
        }
        else if (argument == "--turn-server" && i + 1 < argc)
        {
            if (!(turnServer = ParseServer(argv[++i])))
                return Usage();
        }
        else if (argument == "--turn-credentials" && i + 1 < argc)
            turnCredentials = argv[++i];
        else if (argument == "--tcp")
            tcp = true;
        else if (argument == "--no-address-reuse")
            noAddressReuse = true;
        else if (argument == "--peer-to-peer-disabled")
            peerToPeerDisabled = true;
        else if (argument == "--candidates" && i + 1 < argc)
        {
            candidates = std::strtoul(argv[++i], nullptr, 10);
            if (candidates == 0 || candidates > 64)
                return Usage();
        }
        else
            return Usage();
    }
    boost::system::error_code error;
    boost::asio::ip::make_address(address, error);
    if (error)
        return Usage();
    const std::size_t realmEnd = turnCredentials.find(':');
    const std::size_t userEnd = realmEnd == std::string::npos ? realmEnd : turnCredentials.find(':', realmEnd + 1);
    if ((turnServer && userEnd == std::string::npos) || (noAddressReuse && !tcp))
        return Usage();
    if (noAddressReuse)
        Sockets::SetReuseAddressSupported(false);
    if (peerToPeerDisabled)
        Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.PeerToPeerDisabled", "true");
    if (!logFolder.empty())
    {
        Utility::LoggingService::Instance()->Configure(Utility::LoggingModeConfigured, Utility::LogLevel::Debug,
                                                      logFolder, "IceAgentPeer", 64 * 1024 * 1024, 2);
        // The checks and the STUN traffic, for a run that went wrong.
        Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
        Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }

    IO::io_service service;
    std::unique_ptr<IO::IOWorkGuard> guard(new IO::IOWorkGuard(service));
    std::vector<boost::shared_ptr<IO::IOThread>> threads;
    for (int i = 0; i < 2; ++i)
    {
        threads.push_back(boost::make_shared<IO::IOThread>(service));
        threads.back()->Start();
    }
    {
        const boost::shared_ptr<Peer> peer = boost::make_shared<Peer>();
        peer->WantCandidates(candidates);
        std::vector<IIceCandidateGathererPtr> gatherers;
        if (tcp)
            gatherers.push_back(boost::make_shared<IceCandidateGathererTcpHost>());
        else
            gatherers.push_back(boost::make_shared<IceCandidateGathererUdpHost>());
        if (stunServer)
            gatherers.push_back(boost::make_shared<IceCandidateGathererUdpStunServer>(service, LocatorFor(*stunServer)));
        if (turnServer)
            gatherers.push_back(boost::make_shared<IceCandidateGathererUdpTurnServer>(service, LocatorFor(*turnServer)));
        // This address alone: the test's host is the namespace, never the machine.
        const IceAgentPtr agent = IceAgent::Create(
            service, controlling ? IceAgentRole::Controlling : IceAgentRole::Controlled,
            IceCandidatePriorityTypePreferences::CreateForMode(0), boost::make_shared<IceBaseAddressPreferences>(),
            gatherers, peer,
            boost::make_shared<Tavrin::Net::Ice::Testing::FixedInterfaceManager>(
                std::vector<IceLocalAddress>{Tavrin::Net::Ice::Testing::MakeLocalAddress(address)}));
        peer->SetAgent(agent);
        if (turnServer)
            agent->SetTurnCredentials(turnCredentials.substr(0, realmEnd),
                                      turnCredentials.substr(realmEnd + 1, userEnd - realmEnd - 1),
                                      turnCredentials.substr(userEnd + 1));
        agent->AddMediaStream(1, 1);
        agent->Start();

        std::vector<IIceCandidatePtr> remote;
        std::vector<std::thread> senders;
        std::string line;
        while (std::getline(std::cin, line))
        {
            Json::Value command;
            std::string errors;
            std::istringstream text(line);
            if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &command, &errors) || !command.isObject())
            {
                std::fprintf(stderr, "not JSON: %s\n", line.c_str());
                continue;
            }
            const std::string type = command["type"].asString();
            if (type == "credentials")
                agent->SetRemoteCredentials(command["ufrag"].asString(), command["pwd"].asString());
            else if (type == "candidate")
            {
                if (const IIceCandidatePtr candidate = ParseCandidate(command["sdp"].asString()))
                    remote.push_back(candidate);
                else
                    std::fprintf(stderr, "candidate not understood: %s\n", command["sdp"].asString().c_str());
            }
            else if (type == "candidates-done")
            {
                agent->AddRemoteCandidates(1, remote);
                agent->SetRemoteCandidatesComplete(1);
                agent->StartChecks();
            }
            else if (type == "send")
                senders.emplace_back(
                    [peer, command] {
                        peer->Send(command["count"].asInt(), command["size"].asInt(),
                                   command.isMember("rounds") ? command["rounds"].asInt() : 1);
                    });
            else if (type == "expect")
                peer->Expect(command["count"].asInt());
            else if (type == "bulk-send")
                senders.emplace_back([peer, command] {
                    peer->SendBulk(command["bytes"].asUInt64(), command["seed"].asUInt());
                });
            else if (type == "bulk-expect")
                peer->ExpectBulk(command["bytes"].asUInt64());
        }
        peer->Stop();
        for (std::thread& sender : senders)
            sender.join();
        agent->Stop();
    }
    guard.reset();
    for (const boost::shared_ptr<IO::IOThread>& thread : threads)
        thread->Join();
    return 0;
}
