/*
 * Turns text into IP addresses and back with its own scanner and formatter. Both public readers go
 * through Parse, which picks the family and scans once from left to right; its false becomes an
 * error code in TryIPAddressFromString and from there an exception in IPAddressFromString. IPv6
 * groups are first collected side by side and moved apart for "::" only when their number is
 * known. Writing goes the other way, from bytes to groups to text.
 */
#include "Net/Interfaces/IPAddressText.h"

#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace Tavrin {
namespace Net {

namespace {

bool IsDecimal(char c)
{
    return c >= '0' && c <= '9';
}

// The digit's value, or -1 for any other character, which is how ParseIPv6 finds the end of a
// group.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four dotted decimal parts filling [begin, end) exactly.
bool ParseIPv4(const char* begin, const char* end, std::array<unsigned char, 4>& bytes)
{
    const char* p = begin;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
        int digits = 0;
        int value = 0;
        // Stopping after three digits keeps value at 999 or less. A fourth digit stays unread and
        // fails the test for the next '.' or, in the last part, the test for the end.
        while (p != end && IsDecimal(*p) && digits < 3)
        {
            value = value * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || value > 255)
            return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    return p == end;
}

bool ParseIPv6(const std::string& text, boost::asio::ip::address_v6& result)
{
    const char* p = text.data();
    const char* end = text.data() + text.size();
    if (p != end && *p == '[')
    {
        ++p;
        // The closing bracket may only be the last character.
        if (end != p && *(end - 1) == ']')
            --end;
    }

    std::array<std::uint16_t, 8> groups{};
    std::size_t count = 0;
    int doubleColonAt = -1;
    unsigned long scope = 0;

    if (end - p >= 2 && p[0] == ':' && p[1] == ':')
    {
        doubleColonAt = 0;
        p += 2;
    }
    else if (p != end && *p == ':')
        return false;

    // False only for a bare "::", which is complete with no group after it. After a later "::" the
    // flag is set again in the same way.
    bool atGroupStart = doubleColonAt < 0 || p != end;
    while (p != end && atGroupStart)
    {
        // Reached in "::%4", where the zone follows the double colon with no group between.
        if (*p == '%')
            break;
        const char* groupStart = p;
        int digits = 0;
        unsigned value = 0;
        while (p != end && HexValue(*p) >= 0)
        {
            if (++digits > 4)
                return false;
            value = value * 16 + static_cast<unsigned>(HexValue(*p));
            ++p;
        }
        if (p != end && *p == '.')
        {
            // An embedded IPv4 tail runs to the zone or the end.
            if (count > 6)
                return false;
            const char* tailEnd = groupStart;
            while (tailEnd != end && *tailEnd != '%')
                ++tailEnd;
            std::array<unsigned char, 4> bytes;
            if (!ParseIPv4(groupStart, tailEnd, bytes))
                return false;
            groups[count++] = static_cast<std::uint16_t>(bytes[0] * 256 + bytes[1]);
            groups[count++] = static_cast<std::uint16_t>(bytes[2] * 256 + bytes[3]);
            p = tailEnd;
            break;
        }
        if (digits == 0)
            return false;
        // Tested before the store, as a ninth group would be written past the array.
        if (count == 8)
            return false;
        groups[count++] = static_cast<std::uint16_t>(value);
        if (p == end || *p == '%')
            break;
        if (*p != ':')
            return false;
        ++p;
        if (p != end && *p == ':')
        {
            if (doubleColonAt >= 0)
                return false;
            // The number of groups before the gap, which is also the index where the zeros go in.
            doubleColonAt = static_cast<int>(count);
            ++p;
            if (p != end && *p == ':')
                return false;
            atGroupStart = p != end;
        }
        else if (p == end)
            return false;
    }

    if (p != end && *p == '%')
    {
        ++p;
        while (p != end)
        {
            if (!IsDecimal(*p))
                return false;
            scope = scope * 10 + static_cast<unsigned long>(*p - '0');
            if (scope > std::numeric_limits<std::uint32_t>::max())
                return false;
            ++p;
        }
    }
    if (p != end)
        return false;

    if (doubleColonAt < 0)
    {
        if (count != 8)
            return false;
    }
    else if (count < 8)
    {
        // "1::2:3" has count 3, the gap at 1 and 5 groups missing: 3 moves from index 2 to 7, 2
        // from index 1 to 6, and indexes 1 to 5 become 0. Moving from the last group down keeps a
        // group from being overwritten before it has moved; the zeroing clears the old values left
        // behind.
        const std::size_t missing = 8 - count;
        for (std::size_t i = count; i-- > static_cast<std::size_t>(doubleColonAt);)
            groups[i + missing] = groups[i];
        for (std::size_t i = 0; i < missing; ++i)
            groups[static_cast<std::size_t>(doubleColonAt) + i] = 0;
    }

    boost::asio::ip::address_v6::bytes_type bytes;
    for (std::size_t i = 0; i < 8; ++i)
    {
        bytes[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(groups[i] & 0xff);
    }
    result = boost::asio::ip::address_v6(bytes, scope);
    return true;
}

bool Parse(const std::string& text, boost::asio::ip::address& address)
{
    if (text.find(':') != std::string::npos)
    {
        boost::asio::ip::address_v6 v6;
        if (!ParseIPv6(text, v6))
            return false;
        address = v6;
        return true;
    }
    std::array<unsigned char, 4> bytes;
    if (!ParseIPv4(text.data(), text.data() + text.size(), bytes))
        return false;
    address = boost::asio::ip::address_v4(bytes);
    return true;
}

const char HexDigits[] = "0123456789abcdef";

void AppendGroup(std::string& text, unsigned value)
{
    bool started = false;
    // Goes from the highest digit down and skips zeros until one digit is out: 0x0db8 gives "db8".
    // The last digit is written in any case, so 0 gives "0".
    for (int shift = 12; shift >= 0; shift -= 4)
    {
        const unsigned digit = (value >> shift) & 0xf;
        if (digit != 0 || started || shift == 0)
        {
            text.push_back(HexDigits[digit]);
            started = true;
        }
    }
}

std::string FormatIPv6(const boost::asio::ip::address_v6& address)
{
    const boost::asio::ip::address_v6::bytes_type bytes = address.to_bytes();
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

    // Starting at 1 means that only a run of two or more can win, and the strict comparison below
    // keeps the leftmost of equal runs. Without such a run, bestStart stays -1 and matches no
    // index.
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;)
    {
        if (groups[i] != 0)
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength)
        {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }

    std::string text;
    for (int i = 0; i < 8; ++i)
    {
        // For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5: "::" follows "db8", i moves
        // to 6 and the loop's step to 7. The last group then gets no further colon, as the text
        // already ends in one.
        if (i == bestStart)
        {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text.push_back(':');
        AppendGroup(text, groups[i]);
    }
    if (address.scope_id() != 0)
        text += "%" + std::to_string(address.scope_id());
    return text;
}

} // namespace

boost::asio::ip::address IPAddressFromString(const char* text)
{
    boost::system::error_code error;
    // A std::string must not be made from a null pointer, so null is replaced first.
    const boost::asio::ip::address address = TryIPAddressFromString(text != nullptr ? text : "", error);
    if (error)
        throw boost::system::system_error(error);
    return address;
}

boost::asio::ip::address TryIPAddressFromString(const std::string& text, boost::system::error_code& error)
{
    boost::asio::ip::address address;
    if (!Parse(text, address))
    {
        error.assign(EINVAL, boost::system::generic_category());
        return boost::asio::ip::address();
    }
    error.clear();
    return address;
}

std::string IPAddressToString(const boost::asio::ip::address& address)
{
    if (address.is_v4())
    {
        // std::to_string takes each byte as an integer, so 10 is written as "10" and not as a
        // character.
        const boost::asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
        return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
               std::to_string(bytes[3]);
    }
    return FormatIPv6(address.to_v6());
}

} // namespace Net
} // namespace Tavrin
