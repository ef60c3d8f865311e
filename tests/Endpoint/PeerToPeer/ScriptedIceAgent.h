/*
 * Plays the agent's side of the conversation without any networking: requests that change
 * something, and the connection and channel queries, each become one line of text in a shared call
 * list, while the answers come from public fields the test fills in. Start is the one call that
 * reaches back, passing a prepared batch to the handler on the caller's own stack. One mutex
 * covers the call list, the stopped flag and the append of remote candidates, and it is released
 * before the handler runs. The answering fields are read without it, so set them before another
 * thread can ask.
 */
#pragma once

// A stand-in ICE agent for the tests of the ICE transport: it writes down what the
// transport asks of it ("Start", "StartChecks", "AddRemoteCandidates 1 2", ...), in
// order, answers as the test sets it up, and calls the transport back directly, as
// the agent's queued handler would (holding it weakly, no lock held).

#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/IStreamChannel.h"
#include "Net/Ice/IIceAgent.h"
#include "Net/Ice/IIceAgentHandler.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceRemoteServersLocator.h"
#include "Utility/Threading/LockLevel.h"

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class ScriptedIceAgent : public Net::Ice::IIceAgent
{
public:
    explicit ScriptedIceAgent(IO::io_service& service) : m_service(service) {}

    // How the agent answers.
    bool connected = false;
    IO::Channels::IMessageChannelPtr messageChannel;
    IO::Channels::IStreamChannelPtr streamChannel;
    // Reported as one batch from inside Start, when not empty.
    std::vector<Net::Ice::IIceCandidatePtr> batchOnStart;

    // What the factory was given.
    Net::Ice::IceAgentRole role = Net::Ice::IceAgentRole::Controlling;
    std::int32_t mode = -1;
    boost::weak_ptr<Net::Ice::IIceAgentHandler> handler;
    Net::Ice::IceRemoteServersLocator locator;

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Compares whole entries, arguments included: after "AddRemoteCandidates 1 2",
    // Count("AddRemoteCandidates 1 2") is 1 but Count("AddRemoteCandidates") is 0.
    std::size_t Count(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_calls.begin(), m_calls.end(), call));
    }

    IO::io_service& GetIoService() override { return m_service; }
    int GetLockLevel() const override { return Net::NetLockLevel(5000); }
    // Knows two states: Created, which Start and StartChecks leave as it is, and Stopped, which
    // lasts once Stop has run.
    Net::Ice::IceAgentState GetState() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped ? Net::Ice::IceAgentState::Stopped : Net::Ice::IceAgentState::Created;
    }
    const Utility::Utf8String& GetLocalUserName() const override { return m_userName; }
    const Utility::Utf8String& GetLocalPassword() const override { return m_password; }
    void SetRemoteCredentials(const Utility::Utf8String& userFragment, const Utility::Utf8String& password) override
    {
        Note("SetRemoteCredentials " + userFragment + " " + password);
    }
    void SetTurnCredentials(const Utility::Utf8String&, const Utility::Utf8String&, const Utility::Utf8String&) override
    {
        Note("SetTurnCredentials");
    }
    bool HasMediaStream(int streamId) override { return streamId == 1; }
    bool HasComponent(int streamId, int componentId) override { return streamId == 1 && componentId == 1; }
    void AddMediaStream(int streamId, int componentCount) override
    {
        Note("AddMediaStream " + std::to_string(streamId) + " " + std::to_string(componentCount));
    }
    void Start() override
    {
        // Noted before the batch goes out, so calls the handler makes from inside
        // OnLocalCandidates are listed after "Start".
        Note("Start");
        if (batchOnStart.empty())
            return;
        // The handler may call straight back into this agent, which works because Note has already
        // let the mutex go. If the handler no longer exists, the batch is dropped.
        if (const boost::shared_ptr<Net::Ice::IIceAgentHandler> target = handler.lock())
            target->OnLocalCandidates(1, batchOnStart);
    }
    void StartChecks() override { Note("StartChecks"); }
    void Stop() override
    {
        {
            // The inner block ends the lock before Note takes the same mutex, which is not
            // recursive. Setting the flag first also means that whoever finds "Stop" in the list
            // gets Stopped from GetState.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        Note("Stop");
    }
    void AddRemoteCandidates(int streamId, const std::vector<Net::Ice::IIceCandidatePtr>& candidates) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Batches are appended, not replaced, and before the note is written: once
            // "AddRemoteCandidates 1 2" is listed, both candidates are in.
            remoteCandidates.insert(remoteCandidates.end(), candidates.begin(), candidates.end());
        }
        Note("AddRemoteCandidates " + std::to_string(streamId) + " " + std::to_string(candidates.size()));
    }
    void SetRemoteCandidatesComplete(int streamId) override
    {
        Note("SetRemoteCandidatesComplete " + std::to_string(streamId));
    }
    bool IsComponentConnected(int streamId, int componentId) override
    {
        Note("IsComponentConnected " + std::to_string(streamId) + " " + std::to_string(componentId));
        return connected;
    }
    // Needs the flag and a channel together, and leaves no note, so a test's expected call list
    // must not include this query.
    bool IsMessageComponent(int, int) override { return connected && messageChannel; }
    bool IsStreamComponent(int, int) override { return connected && streamChannel; }
    // Hands out the channel whatever connected says, and an empty pointer if the test set none.
    IO::Channels::IMessageChannelPtr GetMessageChannel(int streamId, int componentId) override
    {
        Note("GetMessageChannel " + std::to_string(streamId) + " " + std::to_string(componentId));
        return messageChannel;
    }
    IO::Channels::IStreamChannelPtr GetStreamChannel(int streamId, int componentId) override
    {
        Note("GetStreamChannel " + std::to_string(streamId) + " " + std::to_string(componentId));
        return streamChannel;
    }

    // The candidates the transport handed in, in order.
    std::vector<Net::Ice::IIceCandidatePtr> remoteCandidates;

private:
    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    // Held by reference: the service must outlive the agent.
    IO::io_service& m_service;
    const Utility::Utf8String m_userName = "ufrg";
    const Utility::Utf8String m_password = "localpasswordof24chars00";
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_stopped = false;
};

} // namespace Testing
} // namespace Tavrin
