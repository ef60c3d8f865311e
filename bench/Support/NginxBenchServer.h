#pragma once

// nginx on a free loopback port for the HTTP benchmarks, serving the files of its own
// temporary folder's www/; killed with its process group and its folder removed when
// the object goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace Tavrin {
namespace Bench {

class NginxBenchServer
{
public:
    // setup runs in the shell with the folder as its working directory before nginx
    // starts (to make the files it serves below www/).
    // serverDirectives go into the server block as they stand ("limit_rate 1m;").
    explicit NginxBenchServer(const std::string& setup, const std::string& serverDirectives = std::string())
        : port(FreePort())
    {
        char folder[] = "/tmp/tavrin-bench-XXXXXX";
        m_folder = ::mkdtemp(folder);
        // nginx workers run as another user and must read the files.
        if (std::system(("cd " + m_folder + " && chmod 755 . && mkdir -p www tmp out && " + setup).c_str()) != 0)
            std::fprintf(stderr, "setup failed: %s\n", setup.c_str());
        std::ofstream(m_folder + "/nginx.conf")
            << "worker_processes 2;\npid " << m_folder << "/nginx.pid;\nerror_log " << m_folder << "/error.log;\n"
            << "events { worker_connections 4096; }\nhttp { access_log off; sendfile on; keepalive_requests 1000000;\n"
            << "client_body_temp_path " << m_folder << "/tmp/b; proxy_temp_path " << m_folder << "/tmp/p;\n"
            << "fastcgi_temp_path " << m_folder << "/tmp/f; uwsgi_temp_path " << m_folder << "/tmp/u;\n"
            << "scgi_temp_path " << m_folder << "/tmp/s;\ntypes { application/octet-stream bin; text/plain txt; }\n"
            << "server { listen 127.0.0.1:" << port << " backlog=4096; root " << m_folder << "/www; "
            << serverDirectives << " } }\n";
        const std::string conf = m_folder + "/nginx.conf";
        const std::string error = m_folder + "/error.log";
        const char* argv[] = {"nginx", "-p", m_folder.c_str(), "-e", error.c_str(), "-c", conf.c_str(),
                              "-g", "daemon off;", nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnp(&m_pid, "nginx", nullptr, &attributes, const_cast<char* const*>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        for (int i = 0; i < 200 && !Listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    ~NginxBenchServer()
    {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        if (std::system(("rm -rf " + m_folder).c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", m_folder.c_str());
    }

    // http://127.0.0.1:<port><path>
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    const std::string& Folder() const { return m_folder; }

    const std::uint16_t port;

private:
    static std::uint16_t FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    bool Listening() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    std::string m_folder;
    pid_t m_pid = -1;
};

} // namespace Bench
} // namespace Tavrin
