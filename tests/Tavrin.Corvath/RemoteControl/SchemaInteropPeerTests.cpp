// Our encodings of the remote-control schemas read by Python's protobuf, built by
// protoc from the same .proto files: every field comes out with the value and
// presence we wrote, and Python's own encoding of what it read is byte for byte ours
// and reads back the same through our parsers.

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"
#include "Tavrin.Corvath/RemoteControl/LiteMessageParser.h"
#include "Tavrin.Corvath/RemoteControl/ProtobufTestBytes.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "TavrinRemoteControlLib/GeneratedFiles/event.pb.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Text/HexEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Schema = Tavrin::EndpointApplication;
namespace ProtoBuf = Tavrin::RemoteControl::ProtoBuf;
using namespace Tavrin::Testing;

namespace {

// Reads "MODULE MESSAGE HEX" lines; writes for each "FIELDS|HEX": the present fields
// in ascending number as "N=VALUE" (texts and bytes in hex, bools 0/1, floats as the
// hex of their four little-endian bytes, numbers in decimal), and Python's encoding.
const char* const DescribeScript = R"PY(
import importlib, os, struct, sys
os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"
sys.path.insert(0, sys.argv[1])
from google.protobuf.descriptor import FieldDescriptor as F
for line in open(sys.argv[2]):
    module, name, data = (line.split() + [""])[:3]
    message = getattr(importlib.import_module(module), name)()
    message.ParseFromString(bytes.fromhex(data))
    fields = []
    for field in sorted(message.DESCRIPTOR.fields, key=lambda f: f.number):
        if not message.HasField(field.name):
            continue
        value = getattr(message, field.name)
        if field.type == F.TYPE_STRING:
            text = value.encode().hex()
        elif field.type == F.TYPE_BYTES:
            text = value.hex()
        elif field.type == F.TYPE_BOOL:
            text = str(int(value))
        elif field.type == F.TYPE_FLOAT:
            text = struct.pack("<f", value).hex()
        else:
            text = str(value)
        fields.append("%d=%s" % (field.number, text))
    print(" ".join(fields) + "|" + message.SerializeToString().hex())
)PY";

// Failure output shows this form, since the bytes compared in the test often do not print as text.
std::string Hex(const std::string& bytes)
{
    return Tavrin::Utility::ToHexString(bytes.data(), bytes.size());
}

// Python's hex() writes lower-case digits and the test compares field lists as plain strings, so
// the expected texts have to be lower case as well.
std::string LowerHex(const std::string& bytes)
{
    std::string hex = Hex(bytes);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and char may be signed.
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Takes two digits at a time, so "00ff80" gives the three bytes 00, FF and 80, and an empty text
// gives no bytes. A single digit left over at the end is ignored by the loop's bound.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Copies the float's own memory, which matches the script's "<f" packing on a little-endian
// machine. For example, 1.5f is 0x3FC00000 and gives "0000c03f". Going by bits keeps apart values
// that compare equal, such as 0.0f and -0.0f.
std::string FloatHex(float value)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    return LowerHex(std::string(reinterpret_cast<const char*>(bytes), 4));
}

// One message for the script and what must come back for it. The encoding serves twice: it is sent
// to Python, and it is also the expected right half of the output line.
struct Row
{
    std::string module;
    std::string message;
    std::string encoding;
    // Must match the script's format exactly, with one space between fields and none at the end;
    // an empty text means that no field is present.
    std::string fields; // as the script writes them
};

// Passes the content through our parser and then our serializer, so the result holds what Session
// kept of it, not the bytes that came in. The test uses it again to read back what Python wrote.
std::string SessionEncoding(const std::string& content)
{
    const Schema::Session session(Tavrin::Utility::ConstBufferDescriptor(content.data(), content.size()));
    const Tavrin::Utility::SimpleBuffer buffer = Tavrin::Utility::SerializeToBuffer(session);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

// The script answers in input order and the test pairs rows with output lines by position, so a
// row needs nothing but its place in this vector. Values are chosen at the edges of their types,
// where a wrong sign, width or presence would show.
std::vector<Row> Rows()
{
    std::vector<Row> rows;
    // The accented letters take two UTF-8 bytes each. A hex escape swallows every hex digit that
    // follows it, so each one here is followed by another escape or by a character that is not a
    // hex digit.
    const std::string admin = "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m/IT";
    // Field 4 is present but empty, which the script writes as "4=" with nothing behind it; an
    // absent field would not appear at all.
    rows.push_back({"Session_pb2", "SessionMessage",
                    SessionEncoding(StringField(1, "ABC-def") + StringField(2, "key") + StringField(3, admin) +
                                    StringField(4, "") + VarintField(5, 4) + VarintField(6, 2)),
                    "1=" + LowerHex("ABC-def") + " 2=" + LowerHex("key") + " 3=" + LowerHex(admin) + " 4= 5=4 6=2"});
    // With no encoding the input line has just two words, and the script's added empty string
    // stands in for the third. The answer is then a lone "|".
    rows.push_back({"Session_pb2", "SessionMessage", SessionEncoding(""), ""});
    // What our parser dropped (an invalid policy, an unknown field) is not written.
    rows.push_back({"Session_pb2", "SessionMessage",
                    SessionEncoding(VarintField(5, 9) + StringField(9, "x") + VarintField(6, 1)), "6=1"});
    // Enumerations fall to the script's last branch and come out as plain numbers, so this row
    // also pins the numeric values 5 and 11 of the two constants.
    Schema::UserInterfaceSessionStatusMessage status;
    status.set_session_id("id");
    status.set_state(Schema::UserInterfaceStopped);
    status.set_detail(Schema::UserInterfaceDetail11);
    rows.push_back({"Session_pb2", "UserInterfaceSessionStatusMessage", status.SerializeAsString(),
                    "1=" + LowerHex("id") + " 2=5 3=11"});

    for (const int type : {1, 2})
    {
        ProtoBuf::RequestSessionMessage request;
        request.set_session_type(static_cast<ProtoBuf::RequestedSessionType>(type));
        rows.push_back({"event_pb2", "RequestSessionMessage", request.SerializeAsString(), "1=" + std::to_string(type)});
    }
    // Nothing is set, so the session type must come out absent and not as a default value.
    rows.push_back({"event_pb2", "RequestSessionMessage", "", ""});
    ProtoBuf::KeyEvent key;
    key.set_pressed(true);
    // All 32 bits are set: read as a signed number this would come out as -1 instead of
    // 4294967295.
    key.set_key_code(0xFFFFFFFFu);
    // A zero that was set explicitly still counts as present, hence "4=0" in the expected fields.
    key.set_modifiers(0);
    rows.push_back({"event_pb2", "KeyEvent", key.SerializeAsString(), "2=1 3=4294967295 4=0"});
    ProtoBuf::MouseEvent mouse;
    mouse.set_x(std::numeric_limits<std::int32_t>::min());
    mouse.set_y(-1);
    mouse.set_button(ProtoBuf::MouseButtonWheel);
    mouse.set_pressed(false);
    // Negative zero equals zero in a comparison, so only its bytes, "00000080", show that the sign
    // survived.
    mouse.set_wheel_x(-0.0f);
    mouse.set_wheel_y(std::numeric_limits<float>::infinity());
    mouse.set_scale_x(std::numeric_limits<float>::denorm_min());
    mouse.set_scale_y(1.5f);
    rows.push_back({"event_pb2", "MouseEvent", mouse.SerializeAsString(),
                    "1=-2147483648 2=-1 5=4 6=0 7=" + FloatHex(-0.0f) + " 8=" +
                        FloatHex(std::numeric_limits<float>::infinity()) + " 9=" +
                        FloatHex(std::numeric_limits<float>::denorm_min()) + " 10=" + FloatHex(1.5f)});
    ProtoBuf::ClipboardEvent clipboard;
    clipboard.set_format("text/plain");
    // The length is given because the text begins with a zero byte; built from the pointer alone,
    // the string would be empty.
    clipboard.set_content(std::string("\x00\xFF\x80", 3));
    rows.push_back({"event_pb2", "ClipboardEvent", clipboard.SerializeAsString(),
                    "1=" + LowerHex("text/plain") + " 2=00ff80"});
    ProtoBuf::SASEvent sas;
    sas.set_requested(true);
    rows.push_back({"event_pb2", "SASEvent", sas.SerializeAsString(), "1=1"});
    ProtoBuf::ResetKeys reset;
    // As with the zero modifiers above, false has to arrive as a present field.
    reset.set_reset(false);
    rows.push_back({"event_pb2", "ResetKeys", reset.SerializeAsString(), "1=0"});
    ProtoBuf::PingMessage ping;
    // The largest 64-bit value, which a signed reading would turn into -1.
    ping.set_timestamp(std::numeric_limits<std::uint64_t>::max());
    rows.push_back({"event_pb2", "PingMessage", ping.SerializeAsString(), "1=18446744073709551615"});
    return rows;
}

// Generates the Python modules, writes the script and its input into a temporary folder, runs
// Python once for all rows and then checks its answers one by one.
TEST(SchemaInterop, PythonsProtobufReadsOurEncodingsAndWritesTheSameBytes)
{
    TemporaryDirectory folder;
    const std::string dir = folder.String();
    // protoc names its output after the schema files, which gives the modules event_pb2 and
    // Session_pb2 that the rows refer to.
    const std::string protoc = OutsideProgram("protoc") + " --proto_path='" + REMOTE_CONTROL_SCHEMA_DIR +
                               "' --python_out='" + dir + "' event.proto Session.proto";
    ASSERT_EQ(ChildProcess(protoc).Wait(), 0) << protoc;

    const std::vector<Row> rows = Rows();
    {
        // The streams live in a block of their own so that both files are flushed and closed
        // before Python opens them.
        std::ofstream script(dir + "/describe.py");
        script << DescribeScript;
        std::ofstream input(dir + "/input.txt");
        for (const Row& row : rows)
            input << row.module << " " << row.message << " " << LowerHex(row.encoding) << "\n";
    }
    // The first argument after the script is the folder with the generated modules, which the
    // script puts on its import path; the second is the input file.
    ChildProcess python("exec " + PythonWithModules({"google.protobuf"}) + " '" + dir + "/describe.py' '" + dir +
                            "' '" + dir + "/input.txt'",
                        ChildProcess::PipeOutput);
    // The output is read to its end before waiting for the process. In the other order, a child
    // that filled the pipe would block on writing while we waited for it to exit.
    std::istringstream output(python.ReadAll());
    ASSERT_EQ(python.Wait(), 0);

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message + " " + Hex(row.encoding));
        std::string line;
        // A missing line ends the test, because the rows after it would have nothing to be
        // compared with.
        ASSERT_TRUE(std::getline(output, line));
        // Texts and bytes are written in hex and the other values as numbers, so the first bar is
        // the separator.
        const std::string::size_type bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, bar), row.fields);
        const std::string theirs = FromHex(line.substr(bar + 1));
        EXPECT_EQ(Hex(theirs), Hex(row.encoding));
        // And what Python wrote reads back through our own parsers unchanged.
        if (row.message == "SessionMessage")
        {
            // The row's encoding came out of SessionEncoding itself, so a second pass over the
            // same fields must not change a byte.
            EXPECT_EQ(Hex(SessionEncoding(theirs)), Hex(row.encoding));
        }
        if (row.message == "RequestSessionMessage")
        {
            ProtoBuf::RequestSessionMessage request;
            Tavrin::RemoteControl::LiteMessageParser::Parse(theirs.data(), theirs.size(), request);
            EXPECT_EQ(Hex(request.SerializeAsString()), Hex(row.encoding));
        }
    }
}

} // namespace
