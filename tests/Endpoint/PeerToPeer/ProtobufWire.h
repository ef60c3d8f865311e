#pragma once

// Protobuf wire bytes written by hand, for tests that must say exactly what arrives
// (fields out of range, unknown fields, values no enumeration declares) without the
// schema's own writer.
//
//   Message().Bytes(1, id).Varint(2, 15).Text()

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Testing {

class ProtobufWire
{
public:
    ProtobufWire& Varint(std::uint32_t field, std::uint64_t value)
    {
        Key(field, 0);
        AppendVarint(value);
        return *this;
    }
    ProtobufWire& Fixed32(std::uint32_t field, std::uint32_t value)
    {
        Key(field, 5);
        for (int i = 0; i < 4; ++i)
            m_bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        return *this;
    }
    ProtobufWire& Fixed64(std::uint32_t field, std::uint64_t value)
    {
        Key(field, 1);
        for (int i = 0; i < 8; ++i)
            m_bytes += static_cast<char>((value >> (8 * i)) & 0xff);
        return *this;
    }
    // A length-delimited field: text, bytes or an embedded message's bytes.
    ProtobufWire& Bytes(std::uint32_t field, const std::string& bytes)
    {
        Key(field, 2);
        AppendVarint(bytes.size());
        m_bytes += bytes;
        return *this;
    }
    ProtobufWire& Message(std::uint32_t field, const ProtobufWire& message) { return Bytes(field, message.Text()); }
    // Bytes as they stand (a truncated field, say).
    ProtobufWire& Raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }

    const std::string& Text() const { return m_bytes; }

private:
    void Key(std::uint32_t field, std::uint32_t wireType) { AppendVarint((std::uint64_t(field) << 3) | wireType); }
    void AppendVarint(std::uint64_t value)
    {
        while (value >= 0x80)
        {
            m_bytes += static_cast<char>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        m_bytes += static_cast<char>(value);
    }

    std::string m_bytes;
};

} // namespace Testing
} // namespace Tavrin
