// A stand-in for the remote-control host, which does not exist on Linux: it takes
// the host's command line,
//
//   --ip 127.0.0.1 --port <relay port> --session <id> [--agentInstance <instance>]
//   --type shared|private --loopbackPort <port>
//
// and then follows a script from the environment variable TAVRIN_TEST_HOST_SCRIPT,
// steps separated by commas (without one: "relay,loopback,request,echo"):
//
//   args:<file>     write the arguments (after the program name) to the file, one
//                   per line
//   pid:<file>      write the process id to the file
//   relay           connect to the relay port
//   loopback        connect to the loopback port
//   request         send a session request (type 31) with the type of --type
//                   (shared 1, private 2)
//   request:<hex>   send a session request with this payload (hex, may be empty)
//   frame:<type>    send a frame of that type with an empty payload (18 is a ping)
//   huge            send a header that announces a 4 GiB - 1 payload, and 64 KiB
//                   of it
//   write           write "hello" on the relay connection before reading anything
//   send:<file>     write the file's bytes on the relay connection, then shut its
//                   sending side down
//   receive:<file>  write what the relay connection brings to the file, until its end
//   echo            copy what the relay connection brings back to it until its end
//   drain           read the loopback connection until its end (the endpoint's Stop)
//   wait:<file>     wait until the file exists (a late step, released by the test)
//   exit:<code>     end with that status
//   crash           end by SIGSEGV
//
// Steps that fail end the stand-in with status 3 and a line on standard error.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "TavrinRemoteControlHost: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(3);
}

int Connect(const std::string& ip, const std::string& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail("socket");
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port.c_str())));
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1)
        Fail("bad --ip " + ip);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        Fail("connect to port " + port);
    return fd;
}

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("send");
        done += static_cast<std::size_t>(n);
    }
}

std::string Frame(std::uint32_t type, std::uint32_t length, const std::string& payload)
{
    const unsigned char header[8] = {
        static_cast<unsigned char>(type >> 24),   static_cast<unsigned char>(type >> 16),
        static_cast<unsigned char>(type >> 8),    static_cast<unsigned char>(type),
        static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8),  static_cast<unsigned char>(length)};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Reads until the end of the stream; with echo, writes everything back; with a
// copy, writes it there.
void ReadToEnd(int fd, bool echo, std::ofstream* copy = nullptr)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        if (echo)
            WriteAll(fd, std::string(buffer, static_cast<std::size_t>(n)));
        if (copy != nullptr && !copy->write(buffer, n))
            Fail("writing the received bytes");
    }
}

void SendFile(int fd, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("opening " + path);
    std::vector<char> chunk(1 << 20);
    while (in)
    {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() > 0)
            WriteAll(fd, std::string(chunk.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (::shutdown(fd, SHUT_WR) != 0)
        Fail("shutdown");
}

void WaitForFile(const std::string& path)
{
    struct stat status;
    while (::stat(path.c_str(), &status) != 0)
    {
        const timespec pause = {0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size())
    {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2)
    {
        if (arguments[i].compare(0, 2, "--") != 0)
        {
            std::fprintf(stderr, "TavrinRemoteControlHost: unexpected argument %s\n", arguments[i].c_str());
            return 2;
        }
        options[arguments[i].substr(2)] = arguments[i + 1];
    }
    for (const char* required : {"ip", "port", "session", "type", "loopbackPort"})
    {
        if (options.count(required) == 0)
        {
            std::fprintf(stderr, "TavrinRemoteControlHost: --%s missing\n", required);
            return 2;
        }
    }

    const char* script = std::getenv("TAVRIN_TEST_HOST_SCRIPT");
    int relay = -1;
    int loopback = -1;
    for (const std::string& step : Split(script != nullptr ? script : "relay,loopback,request,echo", ','))
    {
        const std::size_t colon = step.find(':');
        const std::string name = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (name == "args")
        {
            std::ofstream out(value);
            for (const std::string& argument : arguments)
                out << argument << "\n";
        }
        else if (name == "pid")
            std::ofstream(value) << ::getpid() << "\n";
        else if (name == "relay")
            relay = Connect(options["ip"], options["port"]);
        else if (name == "loopback")
            loopback = Connect(options["ip"], options["loopbackPort"]);
        else if (name == "request" && colon == std::string::npos)
            WriteAll(loopback, Frame(31, 2, options["type"] == "private" ? std::string("\x08\x02", 2)
                                                                          : std::string("\x08\x01", 2)));
        else if (name == "request")
        {
            const std::string payload = FromHex(value);
            WriteAll(loopback, Frame(31, static_cast<std::uint32_t>(payload.size()), payload));
        }
        else if (name == "frame")
            WriteAll(loopback, Frame(static_cast<std::uint32_t>(std::atoi(value.c_str())), 0, std::string()));
        else if (name == "huge")
            WriteAll(loopback, Frame(31, 0xFFFFFFFFu, std::string(65536, '\x5A')));
        else if (name == "write")
            WriteAll(relay, "hello");
        else if (name == "send")
            SendFile(relay, value);
        else if (name == "receive")
        {
            std::ofstream out(value, std::ios::binary);
            ReadToEnd(relay, false, &out);
            if (!out.flush())
                Fail("writing " + value);
        }
        else if (name == "echo")
            ReadToEnd(relay, true);
        else if (name == "drain")
            ReadToEnd(loopback, false);
        else if (name == "wait")
            WaitForFile(value);
        else if (name == "exit")
            return std::atoi(value.c_str());
        else if (name == "crash")
            std::raise(SIGSEGV);
        else
        {
            std::fprintf(stderr, "TavrinRemoteControlHost: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
