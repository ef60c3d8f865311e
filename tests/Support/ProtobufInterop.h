#pragma once

// Our wire records against a schema compiled by others, for the interop tests: protoc's
// own decoder, and a Python script over the module that protoc generates for Python's
// protobuf runtime (run in its pure-Python implementation), both from the .proto file
// that the build compiles.
//
//   ProtobufSchema schema(EDGE_SCHEMA_PROTO, "Tavrin.Edge.Endpoint.ProtocolBuffer.");
//   schema.ProtocDecode("Message.Header", bytes)      // protoc's text format
//   schema.Python(script, "decode " + Quote(schema.PythonModule()) + " " + Hex(bytes))

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace Tavrin {
namespace Testing {

inline std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes)
    {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The bytes of hex digits; a trailing line end is ignored.
inline std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size() && hex[i] != '\n' && hex[i] != '\r'; i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class ProtobufSchema
{
public:
    // proto: the schema file; package: the prefix of the type names, with its dot.
    ProtobufSchema(const std::string& proto, const std::string& package)
        : m_folder(boost::filesystem::path(proto).parent_path().string())
        , m_file(boost::filesystem::path(proto).filename().string())
        , m_package(package)
    {
    }

    // protoc's text form of bytes as the message of type (below the package).
    std::string ProtocDecode(const std::string& type, const std::string& bytes) const
    {
        return RunProgram(OutsideProgram("protoc") + " --proto_path=" + Quote(m_folder) + " --decode=" + m_package +
                              type + " " + m_file,
                          bytes);
    }

    // The folder of the schema's Python module, generated on first use.
    std::string PythonModule()
    {
        if (!m_module)
        {
            m_module.reset(new TemporaryDirectory);
            RunProgram(OutsideProgram("protoc") + " --proto_path=" + Quote(m_folder) +
                           " --python_out=" + Quote(m_module->String()) + " " + m_file,
                       "");
        }
        return m_module->String();
    }

    // The output of the Python script with the arguments, on the pure-Python runtime.
    static std::string Python(const std::string& script, const std::string& arguments)
    {
        return RunProgram("PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python " + PythonWithModules({"google.protobuf"}) +
                              " " + Quote(script) + " " + arguments,
                          "");
    }

private:
    const std::string m_folder;
    const std::string m_file;
    const std::string m_package;
    std::unique_ptr<TemporaryDirectory> m_module;
};

} // namespace Testing
} // namespace Tavrin
