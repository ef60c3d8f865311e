#pragma once

// An ICE peer in a process of its own, inside a network namespace, that speaks JSON
// lines: events on its standard output, commands on its standard input, one object
// with a "type" field per line (tests/Support/IcePeers/ has the peers and the list of
// events and commands). A thread reads its events as they come; the test waits for
// them by type and relays each side's credentials and candidates to the other, which
// is all the signalling ICE needs.

#include "Net/NetworkNamespace.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Testing {

class IcePeerProcess
{
public:
    // argv runs inside the namespace, through `ip netns exec`.
    IcePeerProcess(const NetworkNamespace& space, const std::string& name, const std::vector<std::string>& argv)
        : m_name(name)
    {
        std::vector<std::string> command{OutsideProgram("ip"), "netns", "exec", space.Name()};
        command.insert(command.end(), argv.begin(), argv.end());
        m_child = std::make_unique<ChildProcess>(command, std::vector<std::string>{}, ChildProcess::PipeInputAndOutput);
        m_reader = std::thread([this] { Read(); });
    }

    ~IcePeerProcess()
    {
        m_child->CloseInput();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (m_child->IsRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_child->IsRunning())
            ::kill(-m_child->Pid(), SIGKILL);
        m_reader.join();
        m_child.reset();
    }

    IcePeerProcess(const IcePeerProcess&) = delete;
    IcePeerProcess& operator=(const IcePeerProcess&) = delete;

    const std::string& Name() const { return m_name; }

    void Send(const Json::Value& command)
    {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        if (!m_child->WriteLine(Json::writeString(builder, command)))
            throw std::runtime_error(m_name + " no longer reads its commands");
    }

    // The first event of that type not yet taken; throws at the time-out, with every
    // event the peer sent.
    Json::Value WaitFor(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        Json::Value found;
        const bool came = m_changed.wait_for(lock, timeout, [&] {
            for (Taken& event : m_events)
                if (!event.taken && event.value["type"].asString() == type)
                {
                    event.taken = true;
                    found = event.value;
                    return true;
                }
            return m_ended;
        });
        if (!came || found.isNull())
            throw std::runtime_error(m_name + ": no \"" + type + "\" event " + (came ? "before its end" : "in time") +
                                     "; it sent:\n" + EventsText());
        return found;
    }

    // Every event of that type so far, taken or not.
    std::vector<Json::Value> All(const std::string& type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Json::Value> found;
        for (const Taken& event : m_events)
            if (event.value["type"].asString() == type)
                found.push_back(event.value);
        return found;
    }

private:
    struct Taken
    {
        Json::Value value;
        bool taken = false;
    };

    void Read()
    {
        for (;;)
        {
            const std::string line = m_child->ReadLine();
            std::lock_guard<std::mutex> lock(m_mutex);
            if (line.empty())
            {
                m_ended = true;
                m_changed.notify_all();
                return;
            }
            Json::Value value;
            std::string errors;
            std::istringstream text(line);
            if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &value, &errors) || !value.isObject())
                value["type"] = "unreadable: " + line;
            m_events.push_back({value, false});
            m_changed.notify_all();
        }
    }

    std::string EventsText() const
    {
        std::string text;
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        for (const Taken& event : m_events)
            text += "  " + Json::writeString(builder, event.value) + "\n";
        return text;
    }

    std::string m_name;
    std::unique_ptr<ChildProcess> m_child;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Taken> m_events;
    bool m_ended = false;
    std::thread m_reader;
};

// Hands each side's credentials and candidates, once it has gathered them, to the other.
inline void ExchangeSignalling(IcePeerProcess& first, IcePeerProcess& second)
{
    auto relay = [](IcePeerProcess& from, IcePeerProcess& to) {
        from.WaitFor("gathering-done");
        to.Send(from.WaitFor("credentials"));
        for (const Json::Value& candidate : from.All("candidate"))
            to.Send(candidate);
        Json::Value done;
        done["type"] = "candidates-done";
        to.Send(done);
    };
    relay(first, second);
    relay(second, first);
}


// Two test hosts, joined by a veth: A holds .1, B holds .2, in IPv4, in IPv6 and as
// IPv6 link-local addresses (without duplicate address detection, so the addresses
// are usable at once).
class TwoHosts
{
public:
    TwoHosts() : m_a("ice-a"), m_b("ice-b")
    {
        if (!Available())
            return;
        m_a.Ip("link add va type veth peer name vb");
        m_a.Ip("link set vb netns '" + m_b.Name() + "'");
        m_a.Ip("addr add 10.78.0.1/24 dev va");
        m_b.Ip("addr add 10.78.0.2/24 dev vb");
        m_a.Ip("addr add fd00:78::1/64 dev va nodad");
        m_b.Ip("addr add fd00:78::2/64 dev vb nodad");
        m_a.Ip("addr add fe80::78:1/64 dev va nodad");
        m_b.Ip("addr add fe80::78:2/64 dev vb nodad");
        for (const NetworkNamespace* space : {&m_a, &m_b})
            space->Ip("link set lo up");
        m_a.Ip("link set va up");
        m_b.Ip("link set vb up");
    }

    bool Available() const { return m_a.Available() && m_b.Available(); }
    const NetworkNamespace& A() const { return m_a; }
    const NetworkNamespace& B() const { return m_b; }

private:
    NetworkNamespace m_a;
    NetworkNamespace m_b;
};

enum class IceFamily
{
    IPv4,
    IPv6,
    LinkLocal,
};

// The address of host A (first) or B on the veth; a link-local one names its interface.
inline std::string HostAddress(IceFamily family, bool first)
{
    switch (family)
    {
    case IceFamily::IPv4: return first ? "10.78.0.1" : "10.78.0.2";
    case IceFamily::IPv6: return first ? "fd00:78::1" : "fd00:78::2";
    case IceFamily::LinkLocal: return first ? "fe80::78:1%va" : "fe80::78:2%vb";
    }
    return "";
}

inline const char* FamilyName(IceFamily family)
{
    switch (family)
    {
    case IceFamily::IPv4: return "IPv4";
    case IceFamily::IPv6: return "IPv6";
    case IceFamily::LinkLocal: return "IPv6 link-local";
    }
    return "?";
}

enum class IcePeerKind
{
    LibniceRegular,
    LibniceAggressive,
    Aioice,
    Ours,
};

#if defined(NICE_ICE_PEER) && defined(AIOICE_ICE_PEER) && defined(ICE_AGENT_PEER)
inline std::vector<std::string> IcePeerCommand(IcePeerKind kind, const std::string& address, bool controlling)
{
    std::vector<std::string> argv;
    if (kind == IcePeerKind::Aioice)
        argv = {PythonWithModules({"aioice"}), AIOICE_ICE_PEER};
    else if (kind == IcePeerKind::Ours)
        argv = {ICE_AGENT_PEER};
    else
        argv = {NICE_ICE_PEER};
    argv.insert(argv.end(), {"--address", address});
    if (controlling)
        argv.push_back("--controlling");
    if (kind == IcePeerKind::LibniceRegular)
        argv.push_back("--regular-nomination");
    return argv;
}
#endif

inline const char* IcePeerName(IcePeerKind kind)
{
    switch (kind)
    {
    case IcePeerKind::LibniceRegular: return "libnice, regular nomination";
    case IcePeerKind::LibniceAggressive: return "libnice, aggressive nomination";
    case IcePeerKind::Aioice: return "aioice";
    case IcePeerKind::Ours: return "ours";
    }
    return "?";
}

// Relays the signalling; then both must connect, print the same selected pair and
// carry 300 datagrams of 1,200 bytes intact each way. The path is plain UDP and may
// drop a datagram on a loaded machine, so each side sends its 300 three times over and
// the receiver counts distinct intact sequence numbers: a lost datagram comes again in
// a later round, while a corrupted one still counts as bad and a dead path still never
// reports.
inline void ExpectConnectedAndCarrying(IcePeerProcess& a, IcePeerProcess& b)
{
    ExchangeSignalling(a, b);

    EXPECT_EQ(a.WaitFor("state")["state"].asString(), "connected");
    EXPECT_EQ(b.WaitFor("state")["state"].asString(), "connected");

    Json::Value expect;
    expect["type"] = "expect";
    expect["count"] = 300;
    Json::Value send;
    send["type"] = "send";
    send["count"] = 300;
    send["size"] = 1200;
    send["rounds"] = 3;
    for (IcePeerProcess* peer : {&a, &b})
    {
        peer->Send(expect);
        peer->Send(send);
    }
    for (IcePeerProcess* peer : {&a, &b})
    {
        const Json::Value received = peer->WaitFor("received");
        EXPECT_EQ(received["intact"].asInt(), 300) << peer->Name();
        EXPECT_EQ(received["bad"].asInt(), 0) << peer->Name();
    }

    // The pair in use at the end; aggressive nomination may have named others before it.
    const std::vector<Json::Value> aSelected = a.All("selected");
    const std::vector<Json::Value> bSelected = b.All("selected");
    ASSERT_FALSE(aSelected.empty());
    ASSERT_FALSE(bSelected.empty());
    EXPECT_EQ(aSelected.back()["local"].asString(), bSelected.back()["remote"].asString());
    EXPECT_EQ(aSelected.back()["remote"].asString(), bSelected.back()["local"].asString());
}

} // namespace Testing
} // namespace Tavrin
