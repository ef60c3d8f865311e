// MB/s of application data through the ICE-TCP transport over loopback TCP (frames
// written by one transport and read by another), against the same bytes written and
// read through bare TcpStreamChannels in the same run. Goal: ratio >= 0.8. Also
// prints the bare channels driven in the framing's own steps (a copy behind a length
// field, two exact reads a frame), which tells what those steps cost from what the
// transport adds to them, frames/s for buffers whose chunks start with a STUN lookalike, and the cost
// of cutting one such chunk with the one-byte rule as written and with the jump to
// the lookalike's end.

#include "Net/Ice/IceTcpTestBytes.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Stun/StunPacket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice::Testing;
namespace ip = boost::asio::ip;

namespace {

// The bytes of each run; the first argument may give them in MiB instead.
std::size_t Total = std::size_t(256) << 20;

struct Pair
{
    explicit Pair(boost::asio::io_context& service)
        : client(boost::make_shared<Sockets::TcpSocket>(service)), server(boost::make_shared<Sockets::TcpSocket>(service))
    {
        ip::tcp::acceptor acceptor(service, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
        client->connect(acceptor.local_endpoint());
        acceptor.accept(*server);
    }

    boost::shared_ptr<Sockets::TcpSocket> client;
    boost::shared_ptr<Sockets::TcpSocket> server;
};

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes through two bare stream channels, written 65,535 at a time.
double BareMegabytesPerSecond(const std::string& data)
{
    boost::asio::io_context service;
    Pair pair(service);
    const auto writer = boost::make_shared<Sockets::TcpStreamChannel>(pair.client, 0);
    const auto reader = boost::make_shared<Sockets::TcpStreamChannel>(pair.server, 0);
    std::size_t written = 0;
    std::size_t read = 0;
    std::vector<char> in(65537);
    std::function<void()> write = [&] {
        const std::size_t n = std::min<std::size_t>(65535, Total - written);
        boost::asio::async_write(*writer, boost::asio::buffer(data.data() + written % (data.size() - 65535), n),
                                 [&, n](const boost::system::error_code& error, std::size_t) {
                                     written += n;
                                     if (!error && written < Total)
                                         write();
                                 });
    };
    std::function<void()> receive = [&] {
        reader->async_read_some(boost::asio::buffer(in), [&](const boost::system::error_code& error, std::size_t n) {
            read += n;
            if (!error && read < Total)
                receive();
        });
    };
    const auto start = std::chrono::steady_clock::now();
    write();
    receive();
    service.run();
    return double(read) / (1 << 20) / Seconds(start);
}

// The same bytes through two bare stream channels in the framing's own steps: each
// chunk of 65,535 bytes copied behind a length field into one send buffer and written
// whole, each frame read as its 2 length bytes and then exactly its payload. What the
// transport costs beyond this is its own; the gap from the bare figure above is what
// the framing's steps cost.
double FramedStepsMegabytesPerSecond(const std::string& data)
{
    boost::asio::io_context service;
    Pair pair(service);
    const auto writer = boost::make_shared<Sockets::TcpStreamChannel>(pair.client, 0);
    const auto reader = boost::make_shared<Sockets::TcpStreamChannel>(pair.server, 0);
    std::size_t written = 0;
    std::size_t read = 0;
    std::vector<char> out(65537);
    std::vector<char> in(65537);
    std::function<void()> write = [&] {
        const std::size_t n = std::min<std::size_t>(65535, Total - written);
        out[0] = static_cast<char>(n >> 8);
        out[1] = static_cast<char>(n);
        std::memcpy(out.data() + 2, data.data() + written % (data.size() - 65535), n);
        boost::asio::async_write(*writer, boost::asio::buffer(out.data(), n + 2),
                                 [&, n](const boost::system::error_code& error, std::size_t) {
                                     written += n;
                                     if (!error && written < Total)
                                         write();
                                 });
    };
    std::function<void()> receive = [&] {
        boost::asio::async_read(*reader, boost::asio::buffer(in.data(), 2), [&](const boost::system::error_code& error,
                                                                               std::size_t) {
            if (error)
                return;
            const std::size_t n = static_cast<std::size_t>(static_cast<unsigned char>(in[0])) << 8 |
                                  static_cast<unsigned char>(in[1]);
            boost::asio::async_read(*reader, boost::asio::buffer(in.data() + 2, n),
                                    [&](const boost::system::error_code& error, std::size_t count) {
                                        read += count;
                                        if (!error && read < Total)
                                            receive();
                                    });
        });
    };
    const auto start = std::chrono::steady_clock::now();
    write();
    receive();
    service.run();
    return double(read) / (1 << 20) / Seconds(start);
}

// Frames sent and received through two ICE-TCP transports; the bytes and the frames.
struct Through
{
    double megabytesPerSecond;
    double framesPerSecond;
};

Through IceTcp(const std::string& data, std::size_t total)
{
    boost::asio::io_context service;
    Pair pair(service);
    const Stun::StunEndPoint a(pair.client->local_endpoint());
    const Stun::StunEndPoint b(pair.server->local_endpoint());
    const auto writer = boost::make_shared<Ice::StunTransportProtocolIceTcpTls>(
        boost::make_shared<Sockets::TcpStreamChannel>(pair.client, 0), a, b, "[bench writer]");
    const auto reader = boost::make_shared<Ice::StunTransportProtocolIceTcpTls>(
        boost::make_shared<Sockets::TcpStreamChannel>(pair.server, 0), b, a, "[bench reader]");
    std::size_t written = 0;
    std::size_t read = 0;
    std::size_t frames = 0;
    bool failed = false;
    std::function<void()> write = [&] {
        const std::size_t offset = written % data.size();
        const std::size_t n = std::min(total - written, data.size() - offset);
        writer->AsyncSend(Stun::StunPacketType::ApplicationData, Utility::ConstBufferDescriptor(data.data() + offset, n),
                          b, [&](const Stun::StunTransportErrorPtr& error, std::size_t count) {
                              written += count;
                              failed = failed || error;
                              if (!error && written < total)
                                  write();
                          });
    };
    std::function<void()> receive = [&] {
        reader->AsyncReceive([&](const Stun::StunTransportErrorPtr& error, Stun::StunPacketType, const Stun::StunEndPoint&,
                                 const boost::optional<Stun::StunTransportId>&, Utility::ConstBufferDescriptor,
                                 std::size_t, std::size_t length) {
            // The first frame is the connection's opening STUN message.
            if (error)
                failed = true;
            else if (frames++ != 0)
                read += length;
            if (!error && read < total)
                receive();
        });
    };
    // A connection starts with a STUN message, as a connectivity check does.
    const std::string check = FingerprintedStun(28);
    const auto start = std::chrono::steady_clock::now();
    writer->AsyncSend(Stun::StunPacketType::Stun, Utility::ConstBufferDescriptor(check.data(), check.size()), b,
                      [&](const Stun::StunTransportErrorPtr& error, std::size_t) {
                          failed = failed || error;
                          if (!error)
                              write();
                      });
    receive();
    service.run();
    const double seconds = Seconds(start);
    --frames;
    if (failed || read != total)
        std::printf("ICE-TCP run incomplete: %zu of %zu bytes\n", read, total);
    return Through{double(read) / (1 << 20) / seconds, double(frames) / seconds};
}

std::size_t OneByteRule(const Utility::ConstBufferDescriptor& bytes)
{
    std::size_t size = std::min<std::size_t>(bytes.size, 65535);
    while (Stun::IsStunPacket(bytes, 0, size, true) != 0)
        --size;
    return size;
}

template <typename Cut>
double MicrosecondsPerCut(const std::string& chunk, Cut cut, int rounds)
{
    const Utility::ConstBufferDescriptor bytes(chunk.data(), chunk.size());
    std::size_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        sum += cut(bytes);
    const double seconds = Seconds(start);
    if (sum != std::size_t(rounds) * 27)
        std::printf("unexpected cut\n");
    return seconds * 1e6 / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        Total = std::size_t(std::stoul(argv[1])) << 20;
    const std::string plain = PlainData(4 << 20);
    const double bare = BareMegabytesPerSecond(plain);
    const double framedSteps = FramedStepsMegabytesPerSecond(plain);
    const Through ice = IceTcp(plain, Total);
    std::printf("bare TcpStreamChannel: %.1f MB/s\n", bare);
    std::printf("bare, in the framing's steps (copy behind a length, read 2 then the payload): %.1f MB/s, "
                "%.3f of bare\n",
                framedSteps, framedSteps / bare);
    std::printf("ICE-TCP transport:     %.1f MB/s, %.0f frames/s\n", ice.megabytesPerSecond, ice.framesPerSecond);
    std::printf("ratio (goal >= 0.8):   %.3f\n", ice.megabytesPerSecond / bare);
    std::printf("against the framing's steps: %.3f\n", ice.megabytesPerSecond / framedSteps);

    // Every 1,024 bytes a fingerprinted Binding: each cuts a frame one byte short.
    std::string lookalikes;
    while (lookalikes.size() < (1 << 20))
        lookalikes += FingerprintedStun(28) + PlainData(996);
    const Through cut = IceTcp(lookalikes, Total / 4);
    std::printf("ICE-TCP with a lookalike every 1,024 bytes: %.1f MB/s, %.0f frames/s\n", cut.megabytesPerSecond,
                cut.framesPerSecond);

    const std::string chunk = FingerprintedStun(28) + PlainData(65535 - 28);
    std::printf("cutting a 65,535-byte chunk behind a 28-byte lookalike: one-byte rule %.1f us, jump %.3f us\n",
                MicrosecondsPerCut(chunk, OneByteRule, 20),
                MicrosecondsPerCut(chunk, Ice::StunTransportProtocolIceTcpTls::GetApplicationDataChunkSize, 20000));
    return 0;
}
