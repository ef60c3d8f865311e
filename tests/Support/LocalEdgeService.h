#pragma once

// The local edge service of tools/edge, run for a test or a benchmark: a fresh test
// certificate and the control socket in a folder of the caller's, the service on
// 127.0.0.1 with a port the system chose, and its control line protocol one line at
// a time. Killed with its process group when the object goes before Quit. Given a
// network namespace's name and an address of that namespace, it listens there
// instead (its certificate names that address too; the control socket, a path in
// the file system, is reached from any namespace).
//
//   TemporaryDirectory folder;
//   LocalEdgeService edge(folder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO);
//   edge.Ask("wait agent-1 30");   // "ok"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tavrin {
namespace Testing {

class LocalEdgeService
{
public:
    // Bounds one control answer; "wait" and "recv" carry shorter bounds of their own.
    static const int AnswerTimeoutSeconds = 60;

    LocalEdgeService(const std::string& folder, const std::string& script, const std::string& schema,
                     const std::string& namespaceName = std::string(), const std::string& address = "127.0.0.1")
        : m_folder(folder)
    {
        // The service makes its certificate with openssl and compiles the schema with protoc.
        OutsideProgram("openssl");
        OutsideProgram("protoc");
        const std::string python = PythonWithModules({"websockets", "google.protobuf"});
        ChildProcess certificate("exec " + python + " '" + script + "' make-certificate '" + folder +
                                 "' --address " + address);
        if (certificate.Wait() != 0)
            throw std::runtime_error("the edge service could not make its certificate");
        const std::string inside =
            namespaceName.empty() ? std::string() : OutsideProgram("ip") + " netns exec '" + namespaceName + "' ";
        m_process.reset(new ChildProcess("exec " + inside + python + " '" + script + "' serve --schema '" + schema +
                                             "' --certificate '" + folder + "' --control '" + ControlPath() +
                                             "' --listen " + address + ":0",
                                         ChildProcess::PipeOutput));
        const std::string listening = m_process->ReadLine();  // "listening ADDRESS PORT"
        const std::string expected = "listening " + address + " ";
        if (listening.rfind(expected, 0) != 0)
            throw std::runtime_error("the edge service did not start: " + listening);
        m_port = std::stoi(listening.substr(expected.size()));
        Connect();
    }

    ~LocalEdgeService()
    {
        if (m_control >= 0)
            ::close(m_control);
    }

    LocalEdgeService(const LocalEdgeService&) = delete;
    LocalEdgeService& operator=(const LocalEdgeService&) = delete;

    int Port() const { return m_port; }
    std::string CaFile() const { return m_folder + "/ca.pem"; }
    std::string ControlPath() const { return m_folder + "/control"; }
    // The service's process (the interpreter itself: it is started with exec).
    pid_t Pid() const { return m_process->Pid(); }

    // One command and its one-line answer, without the line end; empty when the
    // service did not answer in time or has gone.
    std::string Ask(const std::string& line)
    {
        const std::string request = line + "\n";
        if (::send(m_control, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return std::string();
        std::string answer;
        for (;;)
        {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos)
            {
                answer = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return answer;
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_control, chunk, sizeof chunk, 0);
            if (n <= 0)
                return std::string();
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Asks the service to stop; its exit status.
    int Quit()
    {
        Ask("quit");
        return m_process->Wait();
    }

private:
    void Connect()
    {
        m_control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string path = ControlPath();
        if (m_control < 0 || path.size() >= sizeof address.sun_path)
            throw std::runtime_error("no control socket for " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(m_control, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach the edge service's control socket " + path);
        timeval timeout = {AnswerTimeoutSeconds, 0};
        ::setsockopt(m_control, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    std::string m_folder;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    int m_control = -1;
    std::string m_buffer;
};

} // namespace Testing
} // namespace Tavrin
