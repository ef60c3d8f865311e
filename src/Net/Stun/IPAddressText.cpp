/*
 * Builds the text of an IP address by hand, digit by digit. IPv4 returns early with four decimal
 * bytes; IPv6 is joined into eight 16-bit groups, searched for the zero run to shorten, then
 * written in a second pass.
 */
#include "Net/Stun/IPAddressText.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

void AppendDecimal(std::string& text, unsigned long value)
{
    char digits[24];
    std::size_t count = 0;
    // Digits come out lowest first and are then copied in reverse; testing after the first pass
    // makes 0 give "0" and not an empty text.
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        text.push_back(digits[--count]);
}

void AppendHexGroup(std::string& text, unsigned value)
{
    static const char Digits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4)
    {
        const unsigned digit = (value >> shift) & 0xF;
        // Skips leading zeros but keeps the last digit: 0x0db8 gives "db8", 0 gives "0".
        if (digit != 0 || started || shift == 0)
        {
            text.push_back(Digits[digit]);
            started = true;
        }
    }
}

} // namespace

std::string IPAddressText(const boost::asio::ip::address& address)
{
    std::string text;
    if (address.is_v4())
    {
        const boost::asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            if (i != 0)
                text.push_back('.');
            AppendDecimal(text, bytes[i]);
        }
        return text;
    }

    const boost::asio::ip::address_v6 v6 = address.to_v6();
    const boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];

    // The first of the longest runs of at least two zero groups becomes "::".
    int bestStart = -1;
    // Starting at 1 with a strict comparison below leaves a single zero group alone and lets the
    // first of equal runs win.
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

    for (int i = 0; i < 8; ++i)
    {
        if (i == bestStart)
        {
            text += "::";
            // The loop's own increment then steps past the run. For 2001:db8::1 the run starts at
            // 2 with length 5, so i becomes 6, then 7.
            i += bestLength - 1;
            continue;
        }
        // The group right after the run needs no colon, as "::" already ends in one. Without a run
        // the sum is 0, which the first test covers.
        if (i != 0 && i != bestStart + bestLength)
            text.push_back(':');
        AppendHexGroup(text, groups[i]);
    }
    if (v6.scope_id() != 0)
    {
        text.push_back('%');
        AppendDecimal(text, v6.scope_id());
    }
    return text;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
