#pragma once

// Real HTTP peers for the HTTP client's tests: nginx (files, gzip, ranges, HTTPS with
// a test CA), a small Python server for what nginx will not do (echo every method,
// cut a body short, send an interim reply, hold a transfer open), tinyproxy and squid
// with Basic credentials. Each starts on free loopback ports in a folder of its own
// and is killed with its process group when the object goes.

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tavrin {
namespace Testing {

inline std::uint16_t FreeLoopbackPort()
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

// Whether something accepts connections on 127.0.0.1:port within about 20 s.
inline bool WaitForListening(std::uint16_t port)
{
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Bytes of a linear congruential generator from the seed: the same for the same seed.
inline std::string SeededBytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes)
    {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

inline bool RunShell(const std::string& command)
{
    const int status = ChildProcess("set -e; " + command + " >/dev/null 2>&1").Wait();
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

inline void WriteTextFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A test CA and two server certificates it signed: one for 127.0.0.1, localhost and
// this host's name, one for a name nothing here is called.
class TestCertificates
{
public:
    explicit TestCertificates(const std::string& folder) : m_folder(folder)
    {
        const std::string f = "'" + folder + "'/";
        RunShell(OutsideProgram("openssl") +
                 " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Corvath-Test-CA -keyout " + f + "ca.key -out " +
                 f + "ca.pem");
        Issue("server", "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:$(" + OutsideProgram("hostname") + ")");
        Issue("wrong", "subjectAltName=DNS:wrong-name.invalid");
    }

    std::string CaFile() const { return m_folder + "/ca.pem"; }
    std::string Certificate(const std::string& name) const { return m_folder + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return m_folder + "/" + name + ".key"; }

private:
    void Issue(const std::string& name, const std::string& extension)
    {
        const std::string f = "'" + m_folder + "'/";
        RunShell(OutsideProgram("openssl") + " req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + f + name +
                 ".key -out " + f + name + ".csr");
        RunShell("printf '%s\\n' \"" + extension + "\" > " + f + name + ".ext; " + OutsideProgram("openssl") +
                 " x509 -req -days 2 -in " + f +
                 name + ".csr -CA " + f + "ca.pem -CAkey " + f + "ca.key -CAcreateserial -extfile " + f + name +
                 ".ext -out " + f + name + ".pem");
    }

    std::string m_folder;
};

// nginx serving www/files/ over HTTP, HTTPS (certificate "server") and HTTPS with
// the wrong name (certificate "wrong"); /slow/ is throttled, /flaky/ answers 503.
// extraLocations go into the first server's block as they stand.
class NginxPeer
{
public:
    explicit NginxPeer(const TestCertificates& certificates, const std::string& extraLocations = std::string())
        : httpPort(FreeLoopbackPort()), httpsPort(FreeLoopbackPort()), wrongNamePort(FreeLoopbackPort())
    {
        const std::string d = m_folder.String();
        RunShell("mkdir -p '" + d + "/www/files' '" + d + "/logs' '" + d + "/tmp'");
        std::ostringstream config;
        config << "worker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log warn;\n"
               << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
               << "  client_body_temp_path " << d << "/tmp/body; proxy_temp_path " << d << "/tmp/proxy;\n"
               << "  fastcgi_temp_path " << d << "/tmp/fcgi; uwsgi_temp_path " << d << "/tmp/uwsgi; scgi_temp_path "
               << d << "/tmp/scgi;\n"
               << "  types { application/octet-stream bin; text/plain txt; }\n"
               << "  sendfile on; keepalive_requests 100000;\n"
               << "  gzip on; gzip_types text/plain; gzip_min_length 0;\n"
               << "  server {\n    listen 127.0.0.1:" << httpPort << ";\n    listen 127.0.0.1:" << httpsPort
               << " ssl;\n    ssl_certificate " << certificates.Certificate("server") << "; ssl_certificate_key "
               << certificates.Key("server") << ";\n    root " << d << "/www;\n    location /files/ { }\n"
               << "    location /slow/ { alias " << d << "/www/files/; limit_rate 64k; }\n"
               << "    location /flaky/ { return 503; }\n" << extraLocations << "  }\n"
               << "  server {\n    listen 127.0.0.1:" << wrongNamePort << " ssl;\n    ssl_certificate "
               << certificates.Certificate("wrong") << "; ssl_certificate_key " << certificates.Key("wrong")
               << ";\n    root " << d << "/www;\n  }\n}\n";
        WriteTextFile(d + "/nginx.conf", config.str());
        m_process.reset(new ChildProcess("exec " + OutsideProgram("nginx") + " -p '" + d + "' -e '" + d +
                                         "/logs/error.log' -c '" + d + "/nginx.conf' -g 'daemon off;'"));
        EXPECT_TRUE(WaitForListening(httpPort) && WaitForListening(httpsPort) && WaitForListening(wrongNamePort))
            << ReadTextFile(d + "/logs/error.log");
    }

    // Writes www/files/<name>; the URL path is /files/<name>.
    void AddFile(const std::string& name, const std::string& content)
    {
        WriteTextFile(m_folder.String() + "/www/files/" + name, content);
    }

    // Removes www/files/<name>: nginx answers it with 404 from then on.
    void RemoveFile(const std::string& name) { std::remove((m_folder.String() + "/www/files/" + name).c_str()); }

    const std::uint16_t httpPort;
    const std::uint16_t httpsPort;
    const std::uint16_t wrongNamePort;

private:
    TemporaryDirectory m_folder;
    std::unique_ptr<ChildProcess> m_process;
};

// A Python server for the replies nginx does not give. Paths:
//   /echo       200; body: method, the Content-Type and Content-Length lines received
//               and then the request body
//   /cut        announces 1000 bytes, sends 10 and closes
//   /interim    a 100 reply carrying X-Probe: interim, then 200 with X-Probe: final
//   /hang       announces 1 GB, sends 1000 bytes, prints "sent" on standard output
//               and holds on; prints "closed" when the client goes
class PythonHttpPeer
{
public:
    PythonHttpPeer()
    {
        WriteTextFile(m_folder.String() + "/server.py", Script());
        m_process.reset(new ChildProcess("exec " + PythonWithModules() + " -u '" + m_folder.String() + "/server.py'",
                                         ChildProcess::PipeOutput));
        port = static_cast<std::uint16_t>(std::atoi(m_process->ReadLine().c_str()));
        EXPECT_NE(port, 0);
    }

    // The next line the server printed (blocking).
    std::string ReadLine() { return m_process->ReadLine(); }

    std::uint16_t port = 0;

private:
    static std::string Script()
    {
        return R"PY(
import socket, socketserver, sys

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = s.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b'\r\n\r\n')
        lines = head.split(b'\r\n')
        method, path = lines[0].split(b' ')[0:2]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(b':')
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get(b'content-length', b'0'))
        if headers.get(b'expect', b'').lower() == b'100-continue':
            s.sendall(b'HTTP/1.1 100 Continue\r\n\r\n')
        while len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        if path == b'/echo':
            reply = (method + b'\n' + b'Content-Type: ' + headers.get(b'content-type', b'') + b'\n' +
                     b'Content-Length: ' + headers.get(b'content-length', b'') + b'\n' + body)
            s.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ' +
                      str(len(reply)).encode() + b'\r\nConnection: close\r\n\r\n' + reply)
        elif path == b'/cut':
            s.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Cut: yes\r\n\r\n0123456789')
        elif path == b'/interim':
            s.sendall(b'HTTP/1.1 100 Continue\r\nX-Probe: interim\r\n\r\n'
                      b'HTTP/1.1 200 OK\r\nX-Probe: final\r\nContent-Length: 2\r\n\r\nok')
        elif path == b'/hang':
            s.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n' + b'x' * 1000)
            print('sent', flush=True)
            try:
                while s.recv(65536):
                    pass
            except OSError:
                pass
            print('closed', flush=True)
        else:
            s.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";
    }

    TemporaryDirectory m_folder;
    std::unique_ptr<ChildProcess> m_process;
};

// python3 -m http.server over a folder: a server that ignores Range.
class PythonHttpServer
{
public:
    explicit PythonHttpServer(const std::string& folder) : port(FreeLoopbackPort())
    {
        m_process.reset(new ChildProcess("exec " + PythonWithModules() +
                                         " -m http.server --bind 127.0.0.1 --directory '" + folder + "' " +
                                         std::to_string(port) + " >/dev/null 2>&1"));
        EXPECT_TRUE(WaitForListening(port));
    }

    const std::uint16_t port;

private:
    std::unique_ptr<ChildProcess> m_process;
};

class TinyproxyPeer
{
public:
    TinyproxyPeer() : port(FreeLoopbackPort())
    {
        const std::string d = m_folder.String();
        std::ostringstream config;
        config << "Port " << port << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 300\nAllow 127.0.0.1\n"
               << "LogLevel Info\nLogFile \"" << d << "/tinyproxy.log\"\nPidFile \"" << d << "/tinyproxy.pid\"\n";
        WriteTextFile(d + "/tinyproxy.conf", config.str());
        m_process.reset(
            new ChildProcess("exec " + OutsideProgram("tinyproxy") + " -d -c '" + d + "/tinyproxy.conf' >/dev/null 2>&1"));
        EXPECT_TRUE(WaitForListening(port));
    }

    // What tinyproxy logged so far.
    std::string Log() const { return ReadTextFile(m_folder.String() + "/tinyproxy.log"); }

    const std::uint16_t port;

private:
    TemporaryDirectory m_folder;
    std::unique_ptr<ChildProcess> m_process;
};

// squid that lets through only requests with Basic credentials proxyuser/proxypass.
class SquidPeer
{
public:
    SquidPeer() : port(FreeLoopbackPort())
    {
        const std::string d = m_folder.String();
        std::ostringstream config;
        config << "http_port 127.0.0.1:" << port << "\npid_filename " << d << "/squid.pid\ncache_log " << d
               << "/cache.log\naccess_log " << d << "/access.log\ncache deny all\ncache_mem 8 MB\ncoredump_dir " << d
               << "\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " << d << "/passwd\n"
               << "auth_param basic realm corvath-proxy\nacl authed proxy_auth REQUIRED\n"
               << "acl localnet src 127.0.0.0/8\nhttp_access deny !localnet\nhttp_access allow authed\n"
               << "http_access deny all\ndns_nameservers 127.0.0.1\npinger_enable off\n"
               << "visible_hostname corvath-test-proxy\nshutdown_lifetime 1 seconds\n";
        WriteTextFile(d + "/squid.conf", config.str());
        RunShell("printf 'proxyuser:%s\\n' \"$(" + OutsideProgram("openssl") + " passwd -apr1 proxypass)\" > '" + d +
                 "/passwd'; " + OutsideProgram("chmod") + " 755 '" + d + "'; " + OutsideProgram("chown") +
                 " -R proxy:proxy '" + d + "'");
        m_process.reset(
            new ChildProcess("exec " + OutsideProgram("squid") + " -N -f '" + d + "/squid.conf' >/dev/null 2>&1"));
        EXPECT_TRUE(WaitForListening(port)) << ReadTextFile(d + "/cache.log");
    }

    const std::uint16_t port;

private:
    TemporaryDirectory m_folder;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace Testing
} // namespace Tavrin
