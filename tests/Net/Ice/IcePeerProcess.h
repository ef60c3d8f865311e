#pragma once

// An ICE peer in a process of its own, inside a network namespace, that speaks JSON
// lines: events on its standard output, commands on its standard input, one object
// with a "type" field per line (tests/Support/IcePeers/ has the peers and the list of
// events and commands). A thread reads its events as they come; the test waits for
// them by type and relays each side's credentials and candidates to the other, which
// is all the signalling ICE needs.

#include "Net/NetworkNamespace.h"
#include "Support/ChildProcess.h"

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

} // namespace Testing
} // namespace Tavrin
