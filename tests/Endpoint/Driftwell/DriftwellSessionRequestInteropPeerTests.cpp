// The session request against the schema compiled by others: protoc's decoder and
// Python's protobuf runtime read what we write, and we read what Python writes.
#include "Endpoint/Driftwell/DriftwellSessionRequest.h"

#include "Support/ProtobufInterop.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace Tavrin {
namespace Endpoint {
namespace Driftwell {
namespace {

// Built at the first call and shared by the tests. The package prefix given here lets them name
// the message simply SessionRequest.
Testing::ProtobufSchema& Schema()
{
    static Testing::ProtobufSchema schema(DRIFTWELL_CONNECTION_SCHEMA_PROTO, "Tavrin.Endpoint.Driftwell.ProtocolBuffer.");
    return schema;
}

// The buffer has exactly the serialized size, because a protobuf message does not carry its own
// length: spare zero bytes at the end would be read as a further, invalid field.
std::string Written(const Utility::ISerializable& record)
{
    std::string bytes(record.GetSerializedSize(), '\0');
    record.Serialize(Utility::MutableBufferDescriptor(&bytes[0], bytes.size()), 0, bytes.size());
    return bytes;
}

// Python's SessionRequest of the arguments, as hexadecimal text; or ours read back.
const char* const Script = R"(
import sys
sys.path.insert(0, sys.argv[1])
import DriftwellConnectionSchema_pb2 as pb
m = pb.SessionRequest()
if sys.argv[2] == 'encode':
    if sys.argv[3] != '-':
        m.file_uri = sys.argv[3]
    if sys.argv[4] != '-':
        m.peer = sys.argv[4]
    print(m.SerializeToString().hex())
else:
    m.ParseFromString(bytes.fromhex(sys.argv[3]))
    print(m.file_uri + ' ' + m.peer)
)";

class DriftwellSessionRequestInterop : public testing::Test
{
protected:
    // The stream is a temporary, so the script is flushed and closed by the end of this statement,
    // before a test runs it.
    DriftwellSessionRequestInterop() { std::ofstream(script()) << Script; }

    // The module's folder goes first, as the script's argv[1], so the arguments start at argv[2]
    // with encode or decode. They are added unquoted, so a value must not contain a space. The
    // line end that print adds is cut off.
    std::string Python(const std::string& arguments)
    {
        std::string out = Testing::ProtobufSchema::Python(script(), Testing::Quote(Schema().PythonModule()) + " " +
                                                                        arguments);
        return out.substr(0, out.find('\n'));
    }
    std::string script() const { return (m_folder.Path() / "session_request.py").string(); }

    Testing::TemporaryDirectory m_folder;
};

TEST_F(DriftwellSessionRequestInterop, ProtocAndPythonReadOurRecord)
{
    const std::string bytes = Written(DriftwellSessionRequest(*Net::HttpUri::Parse("https://files.example:8443/a/b.pdf"),
                                                              "agent-7"));
    EXPECT_EQ(Schema().ProtocDecode("SessionRequest", bytes),
              "file_uri: \"https://files.example:8443/a/b.pdf\"\npeer: \"agent-7\"\n");
    // The record travels as hexadecimal text because its raw bytes could not pass through a
    // command line intact.
    EXPECT_EQ(Python("decode " + Testing::Hex(bytes)), "https://files.example:8443/a/b.pdf agent-7");
}

TEST_F(DriftwellSessionRequestInterop, WeReadWhatPythonWritesAndRefuseWhatLacksAField)
{
    const std::string both = Testing::Unhex(Python("encode http://files.example/c.bin agent-8"));
    const DriftwellSessionRequest read(
        Utility::ConstBufferDescriptor(reinterpret_cast<const unsigned char*>(both.data()), both.size()));
    EXPECT_EQ(read.GetFileUri().ToString(), "http://files.example/c.bin");
    EXPECT_EQ(read.GetPeer(), "agent-8");
    // A "-" makes the script leave that field unset, so each round lacks one of the two. The
    // reader must refuse such a record and not take the missing field as empty text.
    for (const std::string arguments : {"- agent-8", "http://files.example/c.bin -"})
    {
        const std::string bytes = Testing::Unhex(Python("encode " + arguments));
        EXPECT_THROW(DriftwellSessionRequest(Utility::ConstBufferDescriptor(
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())),
                     Utility::SerializationException)
            << arguments;
    }
}

} // namespace
} // namespace Driftwell
} // namespace Endpoint
} // namespace Tavrin
