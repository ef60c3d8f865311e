// Throughput of the WebSocket channel over the TLS stream channel on loopback: 64 KiB
// binary messages written by a client channel over an adopted TLS 1.3 session into
// socat's TLS listener, which decrypts them and drops them. The reference is the same
// bytes written with SSL_write on a blocking socket into another socat, in the
// same run. The two alternate, round by round (each round its own connections,
// their set-up not timed), so that a change of the machine's load falls on both;
// printed at the end: the median MB/s of each and the median round's ratio with the
// lowest and highest (goal: at least 0.9). The session is negotiated here with
// OpenSSL directly, standing in for libcurl.

#include "Net/Security/SslStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/WebSocket/WebSocketChannel.h"
#include "Support/PairedRounds.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::size_t MessageSize = 64 * 1024;
const std::size_t TotalBytes = std::size_t(64) << 20;

std::string g_folder;

void Shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One socat accepting one connection, its output dropped; a connected, negotiated
// client session to it.
struct Sink
{
    pid_t pid = -1;
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;

    Sink()
    {
        const int port = FreePort();
        // One way only: a socat reading its /dev/null end would close the connection at
        // once. socat reads in large blocks; openssl s_server's own output path is far slower
        // than either side measured here.
        const std::string command = "exec socat -u -b 262144 OPENSSL-LISTEN:" + std::to_string(port) +
                                    ",bind=127.0.0.1,cert=" + g_folder + "/c.pem,key=" + g_folder +
                                    "/k.pem,verify=0 OPEN:/dev/null >/dev/null 2>&1 </dev/null";
        pid = ::fork();
        if (pid == 0)
        {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                break;
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd < 0)
            throw std::runtime_error("socat did not start");
        context = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1)
            throw std::runtime_error("TLS handshake failed");
    }

    ~Sink()
    {
        if (ssl != nullptr)
            SSL_free(ssl);
        if (context != nullptr)
            SSL_CTX_free(context);
        if (fd >= 0)
            ::close(fd);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds to write TotalBytes in 64 KiB messages, each way on a fresh sink.
double RawTls()
{
    const std::string message(MessageSize, 'r');
    Sink sink;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; sent < TotalBytes; sent += MessageSize)
        if (SSL_write(sink.ssl, message.data(), static_cast<int>(message.size())) != static_cast<int>(MessageSize))
            throw std::runtime_error("SSL_write failed");
    return Seconds(start);
}

double WebSocketOverSslStream()
{
    const std::string message(MessageSize, 'w');
    Sink sink;
    boost::asio::io_service service;
    std::unique_ptr<boost::asio::io_service::work> work(new boost::asio::io_service::work(service));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&service] { service.run(); });
    const auto socket = boost::make_shared<Tavrin::Net::Sockets::TcpSocket>(service);
    socket->assign(boost::asio::ip::tcp::v4(), ::dup(sink.fd));
    const auto tls = boost::make_shared<Tavrin::Net::Security::SslStreamChannel>(
        boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(socket, 0), sink.ssl);
    const Tavrin::Net::WebSocketChannelPtr channel = Tavrin::Net::WebSocketChannel::Create(tls);
    std::promise<bool> done;
    std::size_t left = TotalBytes / MessageSize;
    std::function<void(const boost::system::error_code&, std::size_t)> next;
    next = [&](const boost::system::error_code& error, std::size_t) {
        if (error || left == 0)
        {
            if (error)
                std::fprintf(stderr, "write: %s (%s)\n", error.message().c_str(), error.category().name());
            return done.set_value(!error);
        }
        --left;
        channel->async_write_message(boost::asio::buffer(message), next);
    };
    const auto start = std::chrono::steady_clock::now();
    next(boost::system::error_code(), 0);
    if (!done.get_future().get())
        throw std::runtime_error("a write failed");
    const double seconds = Seconds(start);
    channel->abort();
    work.reset();
    for (std::thread& thread : threads)
        thread.join();
    tls->DetachSession();
    return seconds;
}

} // namespace

int main()
{
    ::signal(SIGPIPE, SIG_IGN);
    char folder[] = "/tmp/sslbenchXXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    g_folder = folder;
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
          g_folder + "/k.pem -out " + g_folder + "/c.pem >/dev/null 2>&1");
    // Once each to warm up, then the rounds, ours first in the odd ones.
    RawTls();
    WebSocketOverSslStream();
    const std::size_t rounds = 9;
    std::vector<double> ratios;
    std::vector<double> ourRates;
    std::vector<double> rawRates;
    for (std::size_t round = 1; round <= rounds; ++round)
    {
        const bool oursFirst = round % 2 == 1;
        const double first = oursFirst ? WebSocketOverSslStream() : RawTls();
        const double second = oursFirst ? RawTls() : WebSocketOverSslStream();
        const double ourRate = TotalBytes / (oursFirst ? first : second) / 1e6;
        const double rawRate = TotalBytes / (oursFirst ? second : first) / 1e6;
        std::printf("round %zu: WebSocket over SslStreamChannel %.1f MB/s, raw TLS %.1f MB/s, ratio %.3f\n", round,
                    ourRate, rawRate, ourRate / rawRate);
        ourRates.push_back(ourRate);
        rawRates.push_back(rawRate);
        ratios.push_back(ourRate / rawRate);
    }
    Shell("rm -rf '" + g_folder + "'");
    const Tavrin::Bench::Spread ratio = Tavrin::Bench::SpreadOf(ratios);
    std::printf("64 KiB messages: WebSocket over SslStreamChannel %.1f MB/s, raw TLS %.1f MB/s (medians), "
                "median ratio %.3f (rounds %.3f-%.3f, %zu rounds), goal >= 0.9\n",
                Tavrin::Bench::SpreadOf(ourRates).median, Tavrin::Bench::SpreadOf(rawRates).median, ratio.median,
                ratio.lowest, ratio.highest, rounds);
    return 0;
}
