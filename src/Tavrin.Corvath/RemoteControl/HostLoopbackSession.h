#pragma once

#include "IO/Chrono.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace EndpointApplication {
class Session;
}

namespace RemoteControl {

// The endpoint's side of the second loopback connection of the remote-control
// host, over which the host says what kind of session it runs. It listens on
// 127.0.0.1 at a port of the system's choice, waits AcceptTimeout for the host,
// reads the host's framed messages and, once the host has sent its session request
// (type 31), reports the session's state through the logging callback: "started"
// at once, "active" every LoggingInterval, "ended" (final) at Stop.
//
// Only the host may be that connection: any local process could connect first, so
// a connection from another user, or (once the launch has told us its id) from
// another process than the host, is closed and logged, and the session accepts
// again within the same AcceptTimeout.
//
// Completions run on the process-wide I/O service and hold the session weakly;
// they do nothing once it is gone. The session's lock is at ApplicationLockLevel(1);
// both callbacks are called with it held.
class HostLoopbackSession
{
public:
    typedef boost::function<void()> LoopbackFailedCallback;
    typedef boost::function<void(const std::string& path, bool final)> LoggingCallback;

    static const Chrono::steady_clock::duration AcceptTimeout;   // 5 s
    static const Chrono::steady_clock::duration LoggingInterval; // 60 s

    // Copies its arguments and opens nothing. The logging callback may be empty.
    HostLoopbackSession(const EndpointApplication::Session& session, const std::string& agentGuid,
                        const std::string& agentPassword, const LoopbackFailedCallback& loopbackFailed,
                        const LoggingCallback& logging);
    ~HostLoopbackSession();

    HostLoopbackSession(const HostLoopbackSession&) = delete;
    HostLoopbackSession& operator=(const HostLoopbackSession&) = delete;

    // Listens and arms the accept time-out; returns the port, or 0 (after an Error
    // line) when listening failed. Called once, before the host is launched.
    unsigned short Start();

    // The launched host's process id: from now on only its connection is taken.
    void SetHostProcessId(std::int64_t pid);

    // Sends the final "ended" entry and closes the connection and the listening
    // socket. May be called more than once (each call sends an "ended" entry).
    void Stop();

    class Impl;

private:
    boost::shared_ptr<Impl> m_impl;
};

} // namespace RemoteControl
} // namespace Tavrin
