#pragma once

// The local edge service of tools/edge, run for one test suite: a fresh test
// certificate in a temporary folder, wss on 127.0.0.1 with a port the system
// chooses, and its control socket for the test to drive it ("wait ID 20",
// "drop ID", "refuse on", ...). Stopped with "quit" when the object goes.

#include "Support/ChildProcess.h"
#include "Support/RunProgram.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tavrin {
namespace Testing {

class LocalEdge
{
public:
    LocalEdge()
    {
        RunProgram(Python() + " " + Quote(EDGE_SERVICE_SCRIPT) + " make-certificate " + Quote(m_folder.String()));
        m_controlPath = m_folder.String() + "/control";
        m_process.reset(new ChildProcess("exec " + Python() + " " + Quote(EDGE_SERVICE_SCRIPT) +
                                             " serve --schema " + Quote(EDGE_SCHEMA_PROTO) + " --certificate " +
                                             Quote(m_folder.String()) + " --control " + Quote(m_controlPath),
                                         ChildProcess::PipeOutput));
        std::istringstream line(m_process->ReadLine());
        std::string word, host;
        line >> word >> host >> m_port;
        if (word != "listening" || m_port == 0)
            throw std::runtime_error("the local edge did not start");
        m_control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_controlPath.copy(address.sun_path, sizeof address.sun_path - 1);
        // Every answer comes within the seconds a command names; this bounds the rest.
        const timeval limit{60, 0};
        ::setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(m_control, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach the local edge's control socket");
    }

    ~LocalEdge()
    {
        if (m_control >= 0)
        {
            Ask("quit");
            ::close(m_control);
        }
        EXPECT_EQ(m_process->Wait(), 0);
    }

    LocalEdge(const LocalEdge&) = delete;
    LocalEdge& operator=(const LocalEdge&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string CaFile() const { return m_folder.String() + "/ca.pem"; }

    // The one-line answer to a control command: "ok ..." or "error ...".
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::send(m_control, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "error control socket";
        std::string answer;
        char c;
        while (::recv(m_control, &c, 1, 0) == 1 && c != '\n')
            answer.push_back(c);
        return answer;
    }

private:
    static std::string Quote(const std::string& text) { return "'" + text + "'"; }
    static std::string Python() { return PYTHON3_EXECUTABLE; }

    TemporaryDirectory m_folder;
    std::string m_controlPath;
    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port = 0;
    int m_control = -1;
};

} // namespace Testing
} // namespace Tavrin
