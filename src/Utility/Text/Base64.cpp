/*
 * Converts between bytes and padded Base64 text. The public encoders share one routine and differ
 * only in the alphabet they pass to it. Decoding knows the standard alphabet alone and goes group
 * by group, looking each character up in a table built on first use.
 */
#include "Utility/Text/Base64.h"

#include "Utility/Exceptions/TracedException.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Tavrin {
namespace Utility {

namespace {

const char StandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string InternalBase64Encode(const void* data, std::size_t size, const char* alphabet)
{
    // Dividing both sides keeps the test itself from overflowing, and it bounds the text length
    // computed below.
    if (size / 3 >= std::string().max_size() / 4)
        throw std::length_error("Base64Encode: input too large");
    const std::uint8_t* in = static_cast<const std::uint8_t*>(data);
    // Prefilled with "=", so the tail writes only the characters that carry data: 4 bytes give 8
    // characters, of which the last two stay as padding.
    std::string text((size + 2) / 3 * 4, '=');
    char* out = &text[0];
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4)
    {
        // The bytes 4D 61 6E form 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 give "TWFu".
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[0] = alphabet[(group >> 18) & 0x3F];
        out[1] = alphabet[(group >> 12) & 0x3F];
        out[2] = alphabet[(group >> 6) & 0x3F];
        out[3] = alphabet[group & 0x3F];
    }
    const std::size_t left = size - i;
    if (left != 0)
    {
        // The missing bytes count as zero; the characters they alone feed stay "=".
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (left == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        out[0] = alphabet[(group >> 18) & 0x3F];
        out[1] = alphabet[(group >> 12) & 0x3F];
        if (left == 2)
            out[2] = alphabet[(group >> 6) & 0x3F];
    }
    return text;
}

// Both markers lie above 63, so neither can be mistaken for a character's value.
const std::uint8_t Invalid = 0xFF;
const std::uint8_t Padding = 0x40;

struct DecodeTable
{
    DecodeTable()
    {
        for (std::uint8_t& value : values)
            value = Invalid;
        for (std::uint8_t i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(StandardAlphabet[i])] = i;
        values[static_cast<unsigned char>('=')] = Padding;
    }
    std::uint8_t values[256];
};

// 0-63 for an alphabet character, Padding for "=".
std::uint8_t Base64CharValue(char character)
{
    // Built once, on the first lookup; the language makes this initialisation thread-safe.
    static const DecodeTable table;
    const std::uint8_t value = table.values[static_cast<unsigned char>(character)];
    if (value == Invalid)
        ThrowFormatException(TAVRIN_SOURCE_LOCATION);
    return value;
}

// Decodes the 4 characters at text into up to 3 bytes at out; returns how many.
std::size_t Base64DecodeGroup(const char* text, std::uint8_t* out)
{
    std::uint32_t group = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const std::uint8_t value = Base64CharValue(text[i]);
        if (value == Padding)
        {
            ++padding;
            // Padding still shifts the group, so that the decoded bytes keep their places at bits
            // 16, 8 and 0.
            group <<= 6;
            continue;
        }
        // Once "=" has been seen, only "=" may follow within the group: "AB=C" is refused.
        if (padding != 0)
            ThrowFormatException(TAVRIN_SOURCE_LOCATION);
        group = (group << 6) | value;
    }
    // A single character carries 6 bits, less than one byte, and with four "=" the subtraction
    // below would wrap.
    if (padding > 2)
        ThrowFormatException(TAVRIN_SOURCE_LOCATION);
    const std::size_t produced = 3 - padding;
    // Bits below the kept bytes are dropped, whatever they hold: peers' encoders have
    // been seen to leave them set, and their texts have always decoded.
    out[0] = std::uint8_t(group >> 16);
    if (produced > 1)
        out[1] = std::uint8_t(group >> 8);
    if (produced > 2)
        out[2] = std::uint8_t(group);
    return produced;
}

// Decodes length characters at text into at most capacity bytes at destination;
// returns the number of bytes written.
std::size_t InternalBase64Decode(const char* text, std::size_t length, std::uint8_t* destination,
                                 std::size_t capacity)
{
    if (length % 4 != 0)
        ThrowFormatException(TAVRIN_SOURCE_LOCATION);
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < length; offset += 4)
    {
        std::uint8_t bytes[3];
        const std::size_t produced = Base64DecodeGroup(text + offset, bytes);
        // Only the last group may be short: "QQ==QQ==" is refused at its first group.
        if (produced < 3 && offset + 4 != length)
            ThrowFormatException(TAVRIN_SOURCE_LOCATION);
        // written never exceeds capacity, so this subtraction cannot wrap, and the check must come
        // before the copy.
        if (produced > capacity - written)
            ThrowFormatException(TAVRIN_SOURCE_LOCATION);
        std::memcpy(destination + written, bytes, produced);
        written += produced;
    }
    return written;
}

} // namespace

std::string Base64Encode(const void* data, std::size_t size)
{
    return InternalBase64Encode(data, size, StandardAlphabet);
}

std::string Base64Encode(const SimpleBuffer& buffer)
{
    return InternalBase64Encode(buffer.GetData(), buffer.GetSize(), StandardAlphabet);
}

std::string Base64UrlEncode(const void* data, std::size_t size)
{
    return InternalBase64Encode(data, size, UrlAlphabet);
}

SimpleBuffer Base64Decode(const std::string& text)
{
    // Sized for 3 bytes per group, then set to what was really written: "QQ==" starts with 3 and
    // ends with 1.
    SimpleBuffer buffer(Base64BytesForLength(text.size()));
    buffer.SetSize(InternalBase64Decode(text.data(), text.size(), buffer.GetData(), buffer.GetSize()));
    return buffer;
}

std::size_t Base64BytesForLength(std::size_t characters)
{
    // Dividing first avoids the wrap that characters + 3 would have near the largest size_t.
    return (characters / 4 + (characters % 4 != 0)) * 3;
}

} // namespace Utility
} // namespace Tavrin
