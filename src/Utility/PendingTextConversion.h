/*
 * Converts between wide strings and UTF-8 one character at a time, taking each wchar_t as a whole
 * code point; ASCII passes through as single bytes, and only the decoding direction throws on
 * input it cannot read.
 */
#pragma once
// Stand-in until the text conversion functions land; removed then.
#include <cwchar>
#include <stdexcept>
#include <string>
namespace Tavrin {
namespace Utility {
inline std::string WideToMultiByte(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
    {
        const unsigned long v = static_cast<unsigned long>(c);
        // The size of the value picks one to four bytes: the lead byte carries the top bits and
        // each later byte six more, so 0x20AC becomes E2 82 AC.
        if (v < 0x80) out.push_back(static_cast<char>(v));
        else if (v < 0x800) { out.push_back(static_cast<char>(0xC0 | (v >> 6))); out.push_back(static_cast<char>(0x80 | (v & 0x3F))); }
        else if (v < 0x10000) { out.push_back(static_cast<char>(0xE0 | (v >> 12))); out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (v & 0x3F))); }
        else { out.push_back(static_cast<char>(0xF0 | (v >> 18))); out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F))); out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F))); out.push_back(static_cast<char>(0x80 | (v & 0x3F))); }
    }
    return out;
}
inline std::wstring MultiByteToWide(const std::string& text)
{
    std::wstring out;
    std::mbstate_t state{};
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end)
    {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) { out.push_back(c); ++p; continue; }
        // n counts the bytes that follow the lead byte; -1 marks 0x80 to 0xBF, which cannot begin
        // a character.
        int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        // A sequence takes n + 1 bytes, so a three-byte character with two bytes left throws here
        // before p[i] is read.
        if (n < 0 || end - p <= n) throw std::runtime_error("bad utf-8");
        // The shifted mask drops the length bits of the lead byte: for E2, n is 2, the mask 0x0F
        // and the starting value 2.
        unsigned long v = c & (0x3F >> n);
        for (int i = 1; i <= n; ++i) v = (v << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
        out.push_back(static_cast<wchar_t>(v));
        p += n + 1;
    }
    (void)state;
    return out;
}
} // namespace Utility
} // namespace Tavrin
