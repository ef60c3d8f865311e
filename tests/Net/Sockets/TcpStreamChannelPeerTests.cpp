/*
 * Runs TcpStreamChannel against outside programs: a relay between two socat processes, and a TLS
 * session with OpenSSL's s_server. In the relay tests a sender streams generated bytes into one
 * accepted connection, the relay copies them to the other, and the receiver's checksum is compared
 * with one computed from a separate run of the generator. The TLS tests perform one handshake and
 * one exchange of a line, asynchronously, through a strand or with blocking calls. Both fixtures
 * share the loopback listener, the temporary folder and the service's runner.
 */
#include "Net/Sockets/TcpStreamChannel.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/Channels/ManagedStreamChannelRelay.h"
#include "IO/Channels/StrandedStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/IOServiceRunner.h"
#include "Support/ProcessLogCapture.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <poll.h>
#include <sys/stat.h>

using Tavrin::IO::Channels::IStreamChannel;
using Tavrin::IO::Channels::IStreamChannelPtr;
using Tavrin::IO::Channels::ManagedStreamChannel;
using Tavrin::IO::Channels::ManagedStreamChannelPtr;
using Tavrin::Net::ManagedStreamChannelRelay;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpSocketPtr;
using Tavrin::Net::Sockets::TcpStreamChannel;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::OutsideProgram;

namespace {

using boost::asio::ip::tcp;

const long long RelayedBytes = 300LL * 1024 * 1024;

// 300 MiB of seeded pseudo-random bytes: AES-128-CTR under a fixed key over zeros.
std::string Generator()
{
    // The output is the same on every run, so the expected checksum can come from a process of its
    // own that never touches the relay.
    return OutsideProgram("head") + " -c " + std::to_string(RelayedBytes) + " /dev/zero | " +
           OutsideProgram("openssl") +
           " enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000";
}

// Whether fd becomes readable within seconds.
bool WaitReadable(int fd, int seconds)
{
    pollfd entry = {fd, POLLIN, 0};
    // poll() counts in milliseconds, so 30 seconds become 30000. It also returns 1 for a hang-up
    // or an error, so true does not promise that there is data.
    return ::poll(&entry, 1, seconds * 1000) == 1;
}

// A file that cannot be opened yields an empty string, which the check of the checksum's length
// then turns into a failure.
std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LoopbackFixture : testing::Test
{
    Tavrin::Testing::IOServiceRunner runner{2};
    // Bound to the runner's service, so it has to be declared after runner.
    Tavrin::IO::io_service& service = runner.Service();
    Tavrin::Testing::TemporaryDirectory folder;

    struct Listener
    {
        // The constructor opens, binds and listens at once on a free port, so Port() is valid as
        // soon as the listener exists and a child can connect before Accept() is called.
        explicit Listener(Tavrin::IO::io_service& service) : acceptor(service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}
        std::string Port() const { return std::to_string(acceptor.local_endpoint().port()); }
        tcp::acceptor acceptor;
    };

    // The next connection to listener; null (and a failure) when none comes.
    TcpSocketPtr Accept(Listener& listener)
    {
        const TcpSocketPtr socket = boost::make_shared<TcpSocket>(service);
        // Without this limit a child that never connects would leave the blocking accept below
        // waiting for good.
        if (!WaitReadable(listener.acceptor.native_handle(), 30))
        {
            ADD_FAILURE() << "nobody connected";
            return TcpSocketPtr();
        }
        listener.acceptor.accept(*socket);
        return socket;
    }

    std::string Path(const std::string& name) const { return (folder.Path() / name).string(); }

    // Joins while the derived fixture's members still exist. They are destroyed before the base's
    // runner, and a completion that ran later could reach a destroyed promise or relay.
    void TearDown() override { runner.Join(); }
};

// Holds one relay with its two sockets, its outcome and the position in the log where the test
// began. MakeRelay() comes first, then the test starts the relay, and Outcome() blocks until the
// completion handler has delivered the result.
struct RelayPeerFixture : LoopbackFixture
{
    struct Result
    {
        boost::system::error_code error;
        ManagedStreamChannelRelay::ErrorCause cause;
        long long bytes;
    };

    RelayPeerFixture()
    {
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.IO.Channels.ManagedStreamChannelRelay");
        // The captured log is shared by the whole process, so lines before this mark may stem from
        // earlier tests and are left out of the count.
        logMark = Tavrin::Testing::ProcessLogCapture::Instance().Lines().size();
    }

    // Relays from the connection on `from` into the one on `to`.
    void MakeRelay(const TcpSocketPtr& from, const TcpSocketPtr& to)
    {
        // The sockets are kept here besides the channels, so that a test can examine them after
        // the relay has ended.
        source = from;
        destination = to;
        // The handler captures only a pointer to the promise, which must therefore outlive the
        // relay's work.
        std::promise<Result>* done = &result;
        relay = boost::make_shared<ManagedStreamChannelRelay>(
            service, boost::make_shared<ManagedStreamChannel>(boost::make_shared<TcpStreamChannel>(from, 0)),
            boost::make_shared<ManagedStreamChannel>(boost::make_shared<TcpStreamChannel>(to, 0)),
            [done](const boost::system::error_code& e, ManagedStreamChannelRelay::ErrorCause cause, long long n) {
                // A promise takes one value; a second call of the handler would make set_value()
                // throw, so the relay has to complete just once.
                done->set_value(Result{e, cause, n});
            },
            nullptr);
    }

    Result Outcome()
    {
        // get_future() may be called once per promise, so a test can call Outcome() only once.
        std::future<Result> future = result.get_future();
        if (future.wait_for(std::chrono::seconds(200)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the relay did not end";
            // A byte count of -1 cannot be mistaken for a real result, so the caller's
            // expectations fail as well.
            return Result{boost::asio::error::timed_out, ManagedStreamChannelRelay::None, -1};
        }
        return future.get();
    }

    std::size_t LoggedCompletions(long long bytes) const
    {
        return Tavrin::Testing::ProcessLogCapture::Instance().Lines().size() > logMark
                   ? CountSince("Relaying complete, transferred " + std::to_string(bytes) + " bytes")
                   : 0;
    }

    std::size_t CountSince(const std::string& text) const
    {
        const std::vector<std::string> lines = Tavrin::Testing::ProcessLogCapture::Instance().Lines();
        std::size_t count = 0;
        // Counts lines with the relay's prefix, 29 characters long, that end in text. The size
        // test comes before the subtraction, which would wrap around for a line shorter than text.
        for (std::size_t i = logMark; i < lines.size(); ++i)
            if (lines[i].compare(0, 29, "I [ManagedStreamChannelRelay ") == 0 &&
                lines[i].size() > text.size() && lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0)
                ++count;
        return count;
    }

    // The whole stream arrived intact, the sender's end became a shut-down of the
    // destination's sending side, and the relay closed neither connection.
    void ExpectRelayedWhole(const Result& outcome, ChildProcess& sender, ChildProcess& receiver, ChildProcess& expected)
    {
        // The end of the source's stream is the relay's normal ending, and it is reported as eof
        // on the read side rather than as success.
        EXPECT_EQ(outcome.error, boost::asio::error::eof);
        EXPECT_EQ(outcome.cause, ManagedStreamChannelRelay::Read);
        EXPECT_EQ(outcome.bytes, RelayedBytes);
        // A pipeline's status is that of its last command: socat for the sender, sha256sum for the
        // other two. The waits must come before the files are read, since the checksums are
        // written only at the end.
        EXPECT_EQ(sender.Wait(), 0);
        EXPECT_EQ(receiver.Wait(), 0); // socat ends on the end of stream it read
        EXPECT_EQ(expected.Wait(), 0);
        const std::string sent = ReadFile(Path("expected.sha"));
        // Guards the comparison below, which two empty files would also satisfy.
        EXPECT_EQ(sent.size(), 68u); // 64 hexadecimal digits, "  -" and the line end
        EXPECT_EQ(ReadFile(Path("received.sha")), sent);
        EXPECT_EQ(LoggedCompletions(RelayedBytes), 1u);

        // Must hold first: on a closed socket the write would fail for another reason and say
        // nothing about the shut-down.
        ASSERT_TRUE(destination->is_open());
        boost::system::error_code writeError;
        boost::asio::write(*destination, boost::asio::buffer("x", 1), writeError);
        EXPECT_EQ(writeError, boost::asio::error::broken_pipe); // our sending side is shut down
        EXPECT_TRUE(source->is_open());
    }

    std::size_t logMark = 0;
    std::promise<Result> result;
    TcpSocketPtr source;
    TcpSocketPtr destination;
    boost::shared_ptr<ManagedStreamChannelRelay> relay;
};

} // namespace

TEST_F(RelayPeerFixture, RelaysThreeHundredMegabytesBetweenTwoSocatsAndPassesTheHalfCloseOn)
{
    // The listeners come before the children, whose command lines contain the chosen ports.
    Listener in(service), out(service);
    ChildProcess expected(Generator() + " | " + OutsideProgram("sha256sum") + " > " + Path("expected.sha"));
    ChildProcess sender(Generator() + " | " + OutsideProgram("socat") + " -u STDIN TCP:127.0.0.1:" + in.Port());
    ChildProcess receiver(OutsideProgram("socat") + " -u TCP:127.0.0.1:" + out.Port() + " STDOUT | " +
                          OutsideProgram("sha256sum") + " > " + Path("received.sha"));
    const TcpSocketPtr from = Accept(in);
    const TcpSocketPtr to = Accept(out);
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(WaitReadable(from->native_handle(), 30)); // the sender is already sending
    MakeRelay(from, to);
    relay->Start();
    ExpectRelayedWhole(Outcome(), sender, receiver, expected);
}

TEST_F(RelayPeerFixture, RelayStartedBeforeEitherSideSends)
{
    const std::string go = Path("go");
    // The sender's shell blocks on this pipe until the test writes to it, which holds back the
    // data but not the connection: socat, at the other end of the pipeline, starts at once.
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    Listener in(service), out(service);
    ChildProcess expected(Generator() + " | " + OutsideProgram("sha256sum") + " > " + Path("expected.sha"));
    ChildProcess sender("{ read -r _ < " + go + "; " + Generator() + "; } | " + OutsideProgram("socat") +
                        " -u STDIN TCP:127.0.0.1:" + in.Port());
    ChildProcess receiver(OutsideProgram("socat") + " -u TCP:127.0.0.1:" + out.Port() + " STDOUT | " +
                          OutsideProgram("sha256sum") + " > " + Path("received.sha"));
    const TcpSocketPtr from = Accept(in);
    const TcpSocketPtr to = Accept(out);
    ASSERT_TRUE(from && to);
    // Confirms the premise that nothing has been sent yet when the relay starts.
    EXPECT_EQ(from->available(), 0u);
    MakeRelay(from, to);
    relay->Start();
    // Opening the pipe for writing waits for the shell's reading end. The temporary stream is
    // flushed and closed at the end of this statement, which lets the generator start.
    std::ofstream(go) << "go\n";
    ExpectRelayedWhole(Outcome(), sender, receiver, expected);
}

TEST_F(RelayPeerFixture, DestinationClosingEarlyIsReportedAsTheWriteSide)
{
    Listener in(service), out(service);
    ChildProcess sender(Generator() + " | " + OutsideProgram("socat") + " -u STDIN TCP:127.0.0.1:" + in.Port());
    // head leaves after 1000000 bytes; socat's next write to the broken pipe fails, and it drops
    // the connection in the middle of the stream.
    ChildProcess receiver(OutsideProgram("socat") + " -u TCP:127.0.0.1:" + out.Port() + " STDOUT | " +
                          OutsideProgram("head") + " -c 1000000 > /dev/null");
    const TcpSocketPtr from = Accept(in);
    const TcpSocketPtr to = Accept(out);
    ASSERT_TRUE(from && to);
    MakeRelay(from, to);
    relay->Start();
    const Result outcome = Outcome();
    EXPECT_EQ(outcome.cause, ManagedStreamChannelRelay::Write);
    // Writing to a peer that has gone shows as a reset or as a broken pipe, depending on timing,
    // so either is accepted.
    EXPECT_TRUE(outcome.error == boost::asio::error::connection_reset || outcome.error == boost::asio::error::broken_pipe)
        << outcome.error.message();
    // head had read a million bytes before it ended, so the relay must have written at least that
    // many, while the early end keeps the count below the full stream.
    EXPECT_GE(outcome.bytes, 1000000);
    EXPECT_LT(outcome.bytes, RelayedBytes);
    EXPECT_EQ(LoggedCompletions(outcome.bytes), 1u);
    // The exit statuses are not compared, as the connections were cut off in mid-stream.
    receiver.Wait();
    sender.Wait(); // the source was aborted: the sender sees a reset and ends
}

namespace {

// Uses the channel as the transport below boost.asio's TLS stream. StartServer() leaves a running
// server and its port, and Exchange() runs the same conversation in the mode that the test picks.
struct TlsPeerFixture : LoopbackFixture
{
    enum Mode
    {
        Asynchronous,
        AsynchronousThroughAStrand,
        Synchronous,
    };

    // A certificate for "localhost", and s_server answering one connection with
    // each line reversed.
    void StartServer()
    {
        ChildProcess make(OutsideProgram("openssl") +
                          " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                          " -subj /CN=localhost -keyout " +
                          Path("key.pem") + " -out " + Path("cert.pem") + " 2>/dev/null");
        // Waits until the key and certificate are written, since the server reads both on
        // starting. A fatal failure here leaves only this function, not its caller.
        ASSERT_EQ(make.Wait(), 0);
        server.reset(new ChildProcess("exec " + OutsideProgram("openssl") +
                                          " s_server -accept 127.0.0.1:0 -naccept 1 -rev -cert " + Path("cert.pem") +
                                          " -key " + Path("key.pem") + " 2>/dev/null",
                                      ChildProcess::PipeOutput));
        for (std::string line = server->ReadLine(); !line.empty(); line = server->ReadLine())
            if (line.compare(0, 17, "ACCEPT 127.0.0.1:") == 0)
            {
                port = static_cast<unsigned short>(std::stoi(line.substr(17)));
                return;
            }
        FAIL() << "s_server did not start";
    }

    // Handshake, "hello\n" out, its reversal back, all through boost.asio's TLS
    // stream over a channel.
    void Exchange(Mode mode)
    {
        StartServer();
        // A failed StartServer() only returns here, and port is then still 0, so the exchange has
        // to be stopped explicitly.
        ASSERT_NE(port, 0);
        const TcpSocketPtr socket = boost::make_shared<TcpSocket>(service);
        socket->connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
        IStreamChannelPtr channel = boost::make_shared<TcpStreamChannel>(socket, 0);
        boost::asio::io_service::strand strand(service);
        // The wrapper takes the place of the plain channel, so everything below goes through the
        // strand without further changes.
        if (mode == AsynchronousThroughAStrand)
            channel = boost::make_shared<Tavrin::IO::Channels::StrandedStreamChannel>(channel, strand);

        boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
        // The certificate is self-signed, so it has to be loaded as its own authority for
        // verify_peer to accept it.
        context.load_verify_file(Path("cert.pem"));
        // The TLS stream holds a reference and no ownership, so channel must outlive it. It is
        // typed on the interface, which lets both kinds of channel fit.
        boost::asio::ssl::stream<IStreamChannel&> tls(*channel, context);
        tls.set_verify_mode(boost::asio::ssl::verify_peer);
        tls.set_verify_callback(boost::asio::ssl::host_name_verification("localhost"));
        ASSERT_EQ(SSL_set_tlsext_host_name(tls.native_handle(), "localhost"), 1);

        // Exactly the six bytes expected, with no room for a terminator, which is why the
        // comparison passes the length. read() returns only when the array is full.
        char reply[6] = {};
        boost::system::error_code error;
        if (mode == Synchronous)
        {
            tls.handshake(boost::asio::ssl::stream_base::client, error);
            ASSERT_FALSE(error) << error.message();
            boost::asio::write(tls, boost::asio::buffer("hello\n", 6), error);
            ASSERT_FALSE(error) << error.message();
            boost::asio::read(tls, boost::asio::buffer(reply), error);
            ASSERT_FALSE(error) << error.message();
        }
        else
        {
            // Each step starts the next from its own completion, and the first error ends the
            // chain through done. Since the handlers refer to tls, reply and done on this stack,
            // the function waits for the result before it goes on.
            std::promise<boost::system::error_code> done;
            tls.async_handshake(boost::asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
                if (e)
                    return done.set_value(e);
                boost::asio::async_write(tls, boost::asio::buffer("hello\n", 6), [&](const boost::system::error_code& e, std::size_t) {
                    if (e)
                        return done.set_value(e);
                    boost::asio::async_read(tls, boost::asio::buffer(reply),
                                            [&](const boost::system::error_code& e, std::size_t) { done.set_value(e); });
                });
            });
            std::future<boost::system::error_code> result = done.get_future();
            ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            error = result.get();
            ASSERT_FALSE(error) << error.message();
        }
        // The server reverses the text of the line and keeps its end in place.
        EXPECT_EQ(std::string(reply, 6), "olleh\n");
        // With -naccept 1 the server exits after this connection, so it has to be closed before
        // the wait.
        channel->close();
        EXPECT_EQ(server->Wait(), 0);
    }

    std::unique_ptr<ChildProcess> server;
    // Stays 0 until the server has announced its port.
    unsigned short port = 0;
};

} // namespace

TEST_F(TlsPeerFixture, AsynchronousHandshakeAndEchoAgainstOpensslServer)
{
    Exchange(Asynchronous);
}

TEST_F(TlsPeerFixture, AsynchronousHandshakeAndEchoThroughAStrandedChannel)
{
    Exchange(AsynchronousThroughAStrand);
}

TEST_F(TlsPeerFixture, SynchronousHandshakeAndEchoOverTheChannelsBlockingForms)
{
    // The TLS stream calls the channel's blocking reads and writes here, on the test's own thread.
    Exchange(Synchronous);
}
