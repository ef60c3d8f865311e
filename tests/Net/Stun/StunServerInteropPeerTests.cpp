// Binding requests from Debian's python3-aioice STUN code and from coturn's
// turnutils_stunclient to our server stack (the ICE stack: fingerprint, short-term
// authentication, unknown attributes) over the real transports on loopback: the
// transport manager, the UDP router and the raw UDP transport. The same socket carries
// application data that socat sends, read through the any-remote route.

#include "Net/Stun/StunServer.h"

#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Stun/StunServerFingerprinter.h"
#include "Net/Stun/StunServerShortTermAuthenticator.h"
#include "Net/Stun/StunServerTestStack.h"
#include "Net/Stun/StunServerTransactionManager.h"
#include "Net/Stun/StunServerUnknownAttributeHandler.h"
#include "Net/Stun/StunVocabulary.h"
#include "Support/IOServiceRunner.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <future>
#include <sstream>

using namespace Tavrin::Net::Stun;

namespace {

// One line per case: its name, the response class, the error code (0 for none),
// the UNKNOWN-ATTRIBUTES types in hex, whether SOFTWARE is there, and whether the
// response's MESSAGE-INTEGRITY verified with the password (aioice checks it) and its
// FINGERPRINT with zlib's CRC.
const char* const Script = R"PY(
import binascii, hmac, socket, struct, sys
from aioice import stun

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode()
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.settimeout(5)

def attributes(data):
    pos, out = 20, []
    while pos + 4 <= len(data):
        t, n = struct.unpack("!HH", data[pos:pos + 4])
        out.append((t, data[pos + 4:pos + 4 + n]))
        pos += 4 + n + (-n % 4)
    return out

def with_raw_attributes(message, raw_types):
    # aioice only writes the types it knows; put unknown ones after USERNAME and
    # sign the result by hand.
    data = bytes(message)
    for raw_type in raw_types:
        data += struct.pack("!HH", raw_type, 4) + b"\x01\x02\x03\x04"
    data = stun.set_body_length(data, len(data) - 20)
    data += struct.pack("!HH", 0x0008, 20) + stun.message_integrity(data, password)
    data = stun.set_body_length(data, len(data) - 20)
    data += struct.pack("!HHI", 0x8028, 4, stun.message_fingerprint(data))
    return stun.set_body_length(data, len(data) - 20)

def request(signed_with=None, name=user):
    m = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    m.attributes["SOFTWARE"] = "aioice"
    if name is not None:
        m.attributes["USERNAME"] = name
    if signed_with is not None:
        m.add_message_integrity(signed_with)  # and FINGERPRINT after it
        return bytes(m)
    data = stun.set_body_length(bytes(m), len(bytes(m)) - 12)
    return data + struct.pack("!HHI", 0x8028, 4, stun.message_fingerprint(data))

def unknown_request(*raw_types):
    m = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    m.attributes["USERNAME"] = user
    return with_raw_attributes(m, raw_types)

cases = [
    ("signed", request(password)),
    ("unsigned", request(None)),
    ("wrong-key", request(b"not-the-password")),
    ("unknown-user", request(password, "nobody:else")),
    ("anonymous", request(password, None)),
    ("unknown-attribute", unknown_request(0x0030)),
    # Comprehension-optional types (0x8000 and up) are never listed.
    ("unknown-attributes", unknown_request(0x0030, 0x8030, 0x0031)),
]
for name, data in cases:
    sock.sendto(data, ("127.0.0.1", port))
    reply, _ = sock.recvfrom(65536)
    if reply[8:20] != data[8:20]:
        raise SystemExit("transaction id differs for " + name)
    attrs = attributes(reply)
    types = [t for t, _ in attrs]
    klass = stun.parse_message(reply).message_class.name
    code = 0
    unknown = []
    for t, v in attrs:
        if t == 0x0009:
            code = (v[2] & 7) * 100 + v[3]
        if t == 0x000A:
            unknown = ["%04x" % u for u in struct.unpack("!%dH" % (len(v) // 2), v)]
    integrity = "none"
    if 0x0008 in types:
        try:
            stun.parse_message(reply, integrity_key=password)
            integrity = "ok"
        except ValueError:
            integrity = "bad"
    fp = attrs[-1]
    fingerprint = fp[0] == 0x8028 and struct.unpack("!I", fp[1])[0] == stun.message_fingerprint(reply[:-8])
    print(name, klass, code, ",".join(unknown) or "-", 0x8022 in types, integrity, fingerprint)
)PY";

} // namespace

namespace {

// The ICE server stack (without short-term authentication when told) on a loopback UDP
// transport of the real stack, with a half route and any-remote application data on
// it; Binding answers carry XOR-MAPPED-ADDRESS.
struct ServerOnLoopback
{
    // Builds the stack from the inside out: credentials, transaction manager, layers, server, then
    // the socket. When it returns, the server is started and local holds the port that clients
    // must use.
    explicit ServerOnLoopback(bool authenticate = true)
    {
        // The transaction manager, the layers and the server share this one vocabulary object, so
        // they work from the same method registrations.
        IStunVocabularyPtr vocabulary = boost::make_shared<StunVocabulary>();
        const auto credentials = boost::make_shared<Tavrin::Testing::MapStunShortTermCredentialsManager>();
        // The only accepted pair. The first test passes the same two strings to the script, so a
        // change here must be made there too.
        credentials->Accept("local:remote", "the-password");
        const auto manager = boost::make_shared<StunServerTransactionManager>(protocol, vocabulary);
        // The order of the layers matters to the answers. The first test expects a 420 from the
        // unknown-attribute layer to be signed, but the 400 and 401 of failed authentication to be
        // unsigned.
        std::vector<IStunServerLayerPtr> layers{boost::make_shared<StunServerFingerprinter>(vocabulary)};
        if (authenticate)
            layers.push_back(boost::make_shared<StunServerShortTermAuthenticator>(credentials, vocabulary));
        layers.push_back(boost::make_shared<StunServerUnknownAttributeHandler>(vocabulary));
        // The transaction manager fills two of the server's roles, hence the same pointer twice.
        // The protocol is the tap, so the second test can look at what arrived.
        server = boost::make_shared<StunServer>(layers, manager, manager, protocol, transports.manager,
                                                transports.factory, vocabulary, false);
        // The response takes over the request's transaction id. The script compares bytes 8 to 19
        // of both messages and stops with an error when they differ.
        server->AddRequestHandler(StunMessageMethod::Binding, 1,
                                  [](const StunTransportId& id, const IStunMessagePtr& request) {
                                      const IStunMessagePtr response = CreateStunMessage(
                                          StunMessageClass::SuccessResponse, request->GetMethod(),
                                          request->GetTransactionId());
                                      StunAttributeSerializerXorMappedAddress& mapped =
                                          *StunAttributeSerializerXorMappedAddress::Instance();
                                      // The remote of the id is the sender as the server's socket
                                      // saw it. The serializer is a shared instance that holds one
                                      // value at a time, so the value is set right before the
                                      // attribute is added.
                                      mapped.SetIPEndPoint(id.remote.ToIPEndPoint());
                                      response->AddAttribute(mapped);
                                      return response;
                                  });
        server->Start();
        // The system picks the port, so the endpoint has to be read back from the transport before
        // a route can be made for it.
        const IStunTransportProtocolPtr transport = transports.NewLoopbackUdpTransport();
        local = transport->GetLocalEndPoint();
        // The route and its application data are set up before the transport is added, so that a
        // datagram arriving at once already finds them.
        route = boost::make_shared<StunHalfRoute>(server, local, StunRouteOptions{});
        server->AddHalfRouteApplicationData(local);
        server->AddUdpTransport(transport);
    }

    // Takes down what the constructor set up while the service still exists: the half route is
    // aborted first, then its application data is removed. The route was built on the server and
    // is released before it. Join comes last, when the transports and the protocol are still
    // alive, because members are destroyed only after this body.
    ~ServerOnLoopback()
    {
        server->AbortHalfRoute(local);
        server->RemoveHalfRouteApplicationData(local);
        route.reset();
        server.reset();
        runner.Join();
    }

    // Declared first and so destroyed last; the transports below keep using its service.
    Tavrin::Testing::IOServiceRunner runner{1};
    Testing::StunRealTransports transports{runner.Service()};
    Testing::StunProtocolTapPtr protocol = transports.NewProtocol();
    boost::shared_ptr<StunServer> server;
    StunEndPoint local;
    StunHalfRoutePtr route;
};

} // namespace

// The script sends its seven requests one after the other from one socket and prints a line for
// each reply. The whole output is compared, so the order of the cases counts as well as their
// results.
TEST(StunServerInterop, AioiceBindingRequestsGetTheStackAnswers)
{
    ServerOnLoopback stack;
    Tavrin::Testing::TemporaryFile script(Script);
    // Blocks until the script ends. The answers come from the runner's service meanwhile, so this
    // thread does not have to drive it. The arguments are port, user name and password, in the
    // order in which the script reads them.
    const std::string output = Tavrin::Testing::RunProgram(Tavrin::Testing::PythonWithModules({"aioice"}) + " '" +
                                                           script.Path() + "' " +
                                                           std::to_string(stack.local.GetPort()) +
                                                           " local:remote the-password");
    // The columns after the name are class, error code, unknown types, SOFTWARE, integrity and
    // fingerprint. A missing user name or signature gives 400, a wrong key or unknown user 401.
    // The code is computed from two bytes: 4 and 20 give 4 * 100 + 20 = 420. In the last case
    // 0x0030, 0x8030 and 0x0031 are sent, and only the two below 0x8000 come back.
    EXPECT_EQ(output, "signed RESPONSE 0 - True ok True\n"
                      "unsigned ERROR 400 - False none True\n"
                      "wrong-key ERROR 401 - False none True\n"
                      "unknown-user ERROR 401 - False none True\n"
                      "anonymous ERROR 400 - False none True\n"
                      "unknown-attribute ERROR 420 0030 False ok True\n"
                      "unknown-attributes ERROR 420 0030,0031 False ok True\n");
}

// coturn's STUN client (which cannot sign, so the stack has no short-term
// authentication) gets its reflexive address from the stack, while datagrams that socat
// sends to the same socket reach the application-data reader and no STUN side.
TEST(StunServerInterop, TurnutilsStunclientAndApplicationDataShareTheSocket)
{
    // Without the authenticator layer, an unsigned request gets a success response instead of the
    // 400 seen in the first test.
    ServerOnLoopback stack(false);
    std::vector<std::uint8_t> buffer(2048);
    std::promise<std::string> read;
    // The read is started before socat sends, so a reader is waiting when the datagram comes in.
    // It completes once, which suits a promise that can be set only once.
    stack.server->AsyncReceiveFromHalfRoute(
        stack.local, Tavrin::Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
        [&](const boost::system::error_code& error, std::size_t size, const StunEndPoint& sender) {
            // An error becomes part of the string, so a failed read shows its reason in the
            // comparison below. The text is cut by size, as the datagram has no terminating zero.
            read.set_value(error ? "error " + error.message()
                                 : std::string(reinterpret_cast<const char*>(buffer.data()), size) + " from " +
                                       sender.GetAddress().ToString());
        });
    const std::string port = std::to_string(stack.local.GetPort());
    // The text starts with 'p', 0x70, whose top two bits are 01. A STUN message starts with 00
    // there, which is how both kinds can be told apart on one port.
    Tavrin::Testing::RunProgram(Tavrin::Testing::OutsideProgram("socat") + " -u - UDP-SENDTO:127.0.0.1:" + port,
                                "plain application bytes");
    auto future = read.get_future();
    // The limit turns a lost datagram into a failure. ASSERT leaves the test at that point, since
    // get() would otherwise block without end.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Only the address is compared, because socat's source port differs from run to run.
    EXPECT_EQ(future.get(), "plain application bytes from 127.0.0.1");

    // The client's error stream is joined to its output, so the search and the failure message
    // cover both.
    const std::string output = Tavrin::Testing::RunProgram(
        Tavrin::Testing::OutsideProgram("turnutils_stunclient") + " -p " + port + " 127.0.0.1 2>&1");
    // The match stops before the port, which the system chooses for the client.
    EXPECT_NE(output.find("UDP reflexive addr: 127.0.0.1:"), std::string::npos) << output;
    for (const IStunMessagePtr& message : stack.protocol->Received())
        EXPECT_EQ(message->GetClass(), StunMessageClass::Request);
    // The loop above also passes on an empty list; this check makes sure that the client's request
    // did go through the tap.
    EXPECT_FALSE(stack.protocol->Received().empty());
}
